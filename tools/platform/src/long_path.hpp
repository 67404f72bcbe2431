// Windows only: the form in which every path reaches the system. The
// extended-length form ("\\?\C:\…", "\\?\UNC\server\share\…") lifts the old
// limit of 260 characters and is taken as it is written, without the
// system's rewriting of "." , ".." and separators, so it is made from a full
// path that has already been through that rewriting.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// `full`, a full path as GetFullPathNameW gives it, in extended-length form:
// drive paths and shares gain their prefix; a path that already has one, and
// a device path ("\\.\…"), are left as they are; so is a drive without its
// root folder ("\\?\C:" names the volume, not its root), which gains "\".
std::wstring extended_length(std::wstring_view full);

// `path` made full against the working folder ("." and ".." resolved, "/"
// turned into "\"), unless it is in extended-length or device form already,
// which is taken as it is. Fails with the system's text naming `path`.
std::wstring full_path(const std::filesystem::path& path, const char* action);

// `path` made full against the working folder, in extended-length form.
// Fails with the system's text naming `path` ("Cannot {action} …").
std::wstring system_path(const std::filesystem::path& path, const char* action = "open");

// `path`'s full form as the user would write it: without an extended-length
// prefix ("\\?\UNC\server\share" becomes "\\server\share").
std::wstring shown_path(std::wstring_view path);

// What asks a folder's volume about itself (GetDiskFreeSpaceExW): a share's
// root must end with a separator, and every folder may.
std::wstring folder_query_path(const std::filesystem::path& folder);

// The system's own name of the open file or folder `handle`, links and
// junctions resolved, as `shown_path` writes it. Some virtual drives cannot
// name their files ("Incorrect function"): `absolute`, the path it was opened
// by, stands for it then. Other failures raise a Failure naming `absolute`.
using FinalPathQuery = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
std::filesystem::path final_path(HANDLE handle, const std::filesystem::path& absolute,
                                 FinalPathQuery query = ::GetFinalPathNameByHandleW);

}  // namespace platform
