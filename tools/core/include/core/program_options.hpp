// A check that every Boost.Program_options command line of the project needs.
// Header-only, so that core itself does not link Boost: the programs do.
#pragma once

#include <boost/program_options/errors.hpp>
#include <boost/program_options/parsers.hpp>
#include <cctype>
#include <string>

namespace core {

// Boost takes the word after an option that needs a value as that value even
// when the word is another option ("--self-test --help" would name a file
// "--help"); that is refused here, with Boost's own error type. A word such as
// "-5" stays a value: a negative number is not an option.
inline void refuse_options_as_values(const boost::program_options::parsed_options& parsed) {
    for (const boost::program_options::option& option : parsed.options) {
        if (option.original_tokens.size() < 2) continue;  // no value, or one given with "="
        const std::string& value = option.original_tokens.back();
        if (value.size() > 1 && value[0] == '-' && !std::isdigit(static_cast<unsigned char>(value[1])))
            throw boost::program_options::error("option '--" + option.string_key + "' needs a value, not the option '" +
                                                value + "'");
    }
}

}  // namespace core
