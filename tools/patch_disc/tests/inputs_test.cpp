// The input forms: found by their names' extensions, and listed in the README as registered.
#include "patch_disc/inputs.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/file.hpp"

namespace {

TEST(InputForms, AreFoundByTheirNamesExtensionInAnyLetterCase) {
    const struct {
        const char* name;
        const char* extension;  // nullptr: no form
    } cases[] = {
        {"disc.gdi", ".gdi"},      {"Disc.CDI", ".cdi"},      {"disc.Chd", ".chd"},
        {"release.ZIP", ".zip"},   {"release.tar.7z", ".7z"}, {".gdi", nullptr},
        {"disc.gdi.txt", nullptr}, {"disc", nullptr},         {"Duded Ozezo (x).cdi", ".cdi"},
    };
    for (const auto& c : cases) {
        const patch_disc::InputForm* form = patch_disc::input_form_named(c.name);
        if (c.extension == nullptr) {
            EXPECT_EQ(form, nullptr) << c.name;
        } else {
            // The fatal form of the check ends the test here when no form was found, so the next
            // line never reads through a null pointer.
            ASSERT_NE(form, nullptr) << c.name;
            EXPECT_EQ(form->extension, c.extension) << c.name;
        }
    }
}

TEST(InputForms, TheReadmeListsEveryFormAsRegistered) {
    // Rows "| `.ext` | what it is |".
    std::istringstream readme(platform::read_text_file(README));
    std::vector<std::string> listed;
    for (std::string line; std::getline(readme, line);) {
        // A row must start with a backquoted extension and end in a closing bar, so prose, table
        // headings and rulers are passed over.
        if (!line.starts_with("| `.") || !line.ends_with(" |")) continue;
        const std::size_t tick = line.find("` | ");
        if (tick == std::string::npos) continue;
        // For "| `.gdi` | text |" the tick is at 7: four characters from 3 give ".gdi", and the
        // text runs from 11 up to the final " |", which is cut off.
        listed.push_back(line.substr(3, tick - 3) + " " + line.substr(tick + 4, line.size() - 2 - (tick + 4)));
    }
    std::vector<std::string> registered;
    for (const patch_disc::InputForm& form : patch_disc::input_forms())
        registered.push_back(std::string(form.extension) + " " + std::string(form.what));
    // Comparing vectors makes order and repeats count, so a README row that is moved, doubled or
    // reworded fails just as a missing one does.
    EXPECT_EQ(listed, registered);
}

}  // namespace
