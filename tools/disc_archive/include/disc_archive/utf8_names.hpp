// libarchive converts member names to and from the character set of the
// thread's locale, and the C locale that a program starts in cannot hold a
// name that is not ASCII. While this guard lives, the calling thread's
// character set is UTF-8, so every name comes and goes whole.
#pragma once

namespace disc_archive {

class Utf8Names {
public:
    Utf8Names();
    ~Utf8Names();
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

private:
    void* previous_ = nullptr;  // the thread's locale before, where the system has one to restore
};

}  // namespace disc_archive
