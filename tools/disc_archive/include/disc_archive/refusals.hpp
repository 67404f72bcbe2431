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
// Followed by the library's own text, or by what this reader found wrong, and a period.
inline constexpr const char* DAMAGED = "The archive is damaged or incomplete: ";
// Followed by the member's name and a period.
inline constexpr const char* OUTSIDE = "The archive holds a file whose path leads outside its folder: ";

}  // namespace disc_archive
