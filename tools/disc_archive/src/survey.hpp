// The archive's own headers, read before libarchive is given the archive:
// libarchive allocates what the headers declare (a 7z member list, a zip
// central directory, a decoder's dictionary) without a limit, so the counts
// and sizes that decide memory are held to limits.hpp here first, and the
// compression methods that libarchive cannot unpack are named here too.
#pragma once

#include "core/cancel.hpp"
#include "platform/file.hpp"

namespace disc_archive {

// Refuses, with one sentence from refusals.hpp, an archive whose headers ask
// for more members, name bytes or decoder memory than limits.hpp allows, or
// that uses a compression method libarchive cannot unpack. A file that is
// neither a 7z archive (its signature at the start) nor a zip archive (its
// end record within the last 64 KiB) is left to libarchive to refuse, as is
// damage that does not touch these limits.
void survey(platform::File& file, const core::CancelFlag* cancel);

}  // namespace disc_archive
