// Some libraries (libarchive, for the names of archive members) convert text
// to and from the character set of the thread's locale, and the C locale that
// a program starts in cannot hold text that is not ASCII. While this guard
// lives, the calling thread's character set is UTF-8, so such text comes and
// goes whole.
#pragma once

namespace platform {

class Utf8ThreadLocale {
public:
    Utf8ThreadLocale();
    ~Utf8ThreadLocale();
    Utf8ThreadLocale(const Utf8ThreadLocale&) = delete;
    Utf8ThreadLocale& operator=(const Utf8ThreadLocale&) = delete;

private:
    void* previous_ = nullptr;  // the thread's locale before, where the system has one to restore
};

}  // namespace platform
