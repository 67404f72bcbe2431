/*
 * Supplies the Windows answers to questions the tests ask of the system, about links, access
 * lists, hidden files and Wine. Failures mostly become exceptions carrying the system's own error
 * text. The access list functions share one pattern: the system allocates a security descriptor,
 * the list found in it is only a pointer into that block, and the block is freed after the last
 * use of the list.
 */
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <cstdint>
#include <stdexcept>

#include "platform/path_text.hpp"
#include "test_kit/system.hpp"
#include "test_kit/windows_access.hpp"

namespace test_kit {
namespace {

// SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE, newer than mingw-w64's headers:
// a user in developer mode may then make links without the privilege.
constexpr DWORD ALLOW_UNPRIVILEGED_CREATE = 0x2;

std::string utf8(const std::wstring& wide) {
    return std::filesystem::path(wide).string();
}

// The system's text for `error`, without the line break and final period.
std::string reason(DWORD error) {
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // here, which is why the pointer's own address is passed as the buffer; LocalFree must release
    // it.
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text(buffer, length);
    LocalFree(buffer);
    while (!text.empty() &&
           (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    return utf8(text);
}

// Returns false when the link cannot be made for lack of privilege, or when the call succeeds
// without leaving a link behind; other failures throw.
bool make_link(const std::filesystem::path& target, const std::filesystem::path& link, DWORD kind) {
    // A Windows that does not know the unprivileged flag rejects it, so the call is repeated
    // without it. The error read further down is therefore that of the second attempt.
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(), kind | ALLOW_UNPRIVILEGED_CREATE) ||
        CreateSymbolicLinkW(link.c_str(), target.c_str(), kind)) {
        // Wine's CreateSymbolicLinkW reports success and makes nothing.
        const DWORD attributes = GetFileAttributesW(link.c_str());
        // A symbolic link is a reparse point, so this attribute shows that a link really exists.
        // The attributes are those of the link, not of its target.
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_PRIVILEGE_NOT_HELD) return false;
    throw std::runtime_error("Cannot make the link " + link.string() + ": " + reason(error) + ".");
}

// The SID of the user this process runs as, in `buffer`.
PSID current_user(std::vector<std::uint8_t>& buffer) {
    // The SID returned points into buffer, so the caller must keep the buffer alive and unchanged
    // while using it.
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        throw std::runtime_error("Cannot read this process's user: " + reason(GetLastError()) + ".");
    DWORD size = 0;
    // This first call is expected to fail; it only reports how many bytes the user's record needs,
    // as the SID varies in length.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    buffer.resize(size);
    const bool read = GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    if (!read) throw std::runtime_error("Cannot read this process's user: " + reason(GetLastError()) + ".");
    return reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
}

}  // namespace

bool make_file_link(const std::filesystem::path& target, const std::filesystem::path& link) {
    // No flag means a link to a file; Windows, unlike POSIX, records in the link whether it leads
    // to a folder.
    return make_link(target, link, 0);
}

bool make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link) {
    return make_link(target, link, SYMBOLIC_LINK_FLAG_DIRECTORY);
}

// Gets the message by really trying to open the path, so it matches what a program would be told,
// be it a missing file or a missing folder on the way. A path that does open is a mistake in the
// test and throws.
std::string missing_reason(const std::filesystem::path& path) {
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        throw std::runtime_error(path.string() + " exists.");
    }
    return reason(GetLastError());
}

// True when the access list has at least one entry and each entry that allows access names the
// current user or the local system account. The system account is accepted beside the user.
bool owner_only(const std::filesystem::path& folder) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        throw std::runtime_error("Cannot read the permissions of " + folder.string() + ".");
    std::vector<std::uint8_t> user_buffer;
    const PSID owner = current_user(user_buffer);
    std::vector<std::uint8_t> system(SECURITY_MAX_SID_SIZE);
    // In: the room available; out: the SID's real length.
    DWORD size = DWORD(system.size());
    CreateWellKnownSid(WinLocalSystemSid, nullptr, system.data(), &size);

    // A folder without a DACL is open to everyone.
    bool only = dacl != nullptr && dacl->AceCount > 0;
    // The loop stops at the first entry that fails, since only is part of its condition.
    for (DWORD i = 0; only && i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry))
            only = false;
        else if (static_cast<ACE_HEADER*>(entry)->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            // The SID is stored inside the entry itself, and SidStart is merely its first four
            // bytes, so its address serves as the SID.
            const PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
            only = EqualSid(sid, owner) || EqualSid(sid, system.data());
        }
    }
    // dacl points into this block and must not be used afterwards.
    LocalFree(descriptor);
    return only;
}

// Replaces the folder's access list with one that gives the current user full access and everyone
// read access, both passed on to files and folders created inside.
void open_to_everyone_for_reading(const std::filesystem::path& folder) {
    std::vector<std::uint8_t> user_buffer;
    wchar_t* user = nullptr;
    if (!ConvertSidToStringSidW(current_user(user_buffer), &user))
        throw std::runtime_error("Cannot name this process's user: " + reason(GetLastError()) + ".");
    // D:P starts a protected list, which takes nothing from the parent folder. In each entry A
    // allows, OICI hands the entry down to files and subfolders, FA is full access, FR is read
    // access, and WD stands for everyone.
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(user) + L")(A;OICI;FR;;;WD)";
    LocalFree(user);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        throw std::runtime_error("Cannot make an access list: " + reason(GetLastError()) + ".");
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    // The call takes a pointer to non-const text, so it gets a copy of its own.
    std::wstring name = folder.native();
    // The protected flag is needed here as well, so that entries inherited from the parent are
    // dropped.
    const DWORD error = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                              nullptr, dacl, nullptr);
    // Freed only now, because dacl points into it; the result was saved first and is checked
    // below.
    LocalFree(descriptor);
    if (error != ERROR_SUCCESS)
        throw std::runtime_error("Cannot change the permissions of " + folder.string() + ": " + reason(error) + ".");
}

// True when everyone may read path through an entry inherited from its parent and the path's own
// list is not protected. An entry set directly on the path does not count.
bool inherits_everyone_reading(const std::filesystem::path& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor) != ERROR_SUCCESS)
        throw std::runtime_error("Cannot read the permissions of " + path.string() + ".");
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    std::vector<std::uint8_t> everyone(SECURITY_MAX_SID_SIZE);
    DWORD size = DWORD(everyone.size());
    // WinWorldSid is the group of everyone, the same one that WD names in the text form above.
    CreateWellKnownSid(WinWorldSid, nullptr, everyone.data(), &size);
    bool inherited = false;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) continue;
        const auto* header = static_cast<ACE_HEADER*>(entry);
        // Entries that deny access, and those set on the path itself, are passed over.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERITED_ACE) == 0) continue;
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        // The mask is tested for the right to read data alone, so wider grants such as full access
        // count too.
        if (EqualSid(const_cast<DWORD*>(&allowed->SidStart), everyone.data()) && (allowed->Mask & FILE_READ_DATA) != 0)
            inherited = true;
    }
    LocalFree(descriptor);
    // A protected list is cut off from its parent, so inheritance is not in force even if an entry
    // carries the inherited mark.
    return inherited && (control & SE_DACL_PROTECTED) == 0;
}

// Gives the list in the system's text form, the notation used for the new list above. Failures
// return a bracketed note instead of throwing, so the result can go straight into a message.
std::string access_list_text(const std::filesystem::path& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return "(unreadable)";
    wchar_t* text = nullptr;
    std::string result = "(no text form)";
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &text, nullptr)) {
        result = utf8(text);
        LocalFree(text);
    }
    LocalFree(descriptor);
    return result;
}

// Wine's ntdll exports wine_get_version and that of Windows does not, so finding the function
// tells them apart. GetModuleHandleW takes no reference, so there is nothing to release.
bool under_wine() {
    const HMODULE system = GetModuleHandleW(L"ntdll.dll");
    return system != nullptr && GetProcAddress(system, "wine_get_version") != nullptr;
}

// Hidden is a file attribute on Windows, so a leading period in the name plays no part, and the
// path must exist or this throws.
bool hidden(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        throw std::runtime_error("Cannot read the attributes of " + path.string() + ": " + reason(GetLastError()) +
                                 ".");
    return (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
}

}  // namespace test_kit
