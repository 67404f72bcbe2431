// The sentences that refuse an archive, each one whole or followed by what it names.
#pragma once

namespace disc_archive {

inline constexpr const char* NO_IMAGE =
    "The archive holds no supported image; it must hold one .cdi, or one .gdi with its track files.";
inline constexpr const char* SEVERAL_IMAGES =
    "The archive holds more than one image; extract the one to patch and select it.";
inline constexpr const char* PASSWORD =
    "The archive is password-protected; extract it with its password and select the image.";
inline constexpr const char* CHANGED = "The archive changed while it was being read; please check it again.";
inline constexpr const char* TOO_MANY_MEMBERS =
    "The archive's list of files is larger than any disc release's; extract it with your archive program and "
    "select the image.";
inline constexpr const char* TOO_MUCH_MEMORY =
    "The archive needs more memory to unpack than the patcher allows; extract it with your archive program and "
    "select the image.";
inline constexpr const char* UNSUPPORTED_METHOD =
    "The archive is packed with a method the patcher cannot unpack; extract it with your archive program and "
    "select the image.";
inline constexpr const char* UNREADABLE_NAME =
    "The archive holds a file whose name cannot be read as text; extract it with your archive program and select "
    "the image.";
// Followed by the library's own text, or by what this reader found wrong, and a period.
inline constexpr const char* DAMAGED = "The archive is damaged or incomplete: ";
// Followed by the member's name as shown_name() gives it, and a period.
inline constexpr const char* OUTSIDE = "The archive holds a file whose path leads outside its folder: ";

}  // namespace disc_archive
