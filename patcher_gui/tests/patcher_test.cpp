/*
 * Drives the patcher's window through its own Tk widgets and checks the texts, enabled controls,
 * dialogs and message boxes that result. Some tests run the default engine on a synthetic release.
 * The others use a gated engine, which holds a check or patch open until the test lets it end, so
 * the states in between can be examined. An action runs beside the test: invoke returns while it
 * is still going, and run_until waits for a condition such as the end of busy. Dialogs are
 * scripted through Tcl globals: open_answer and directory_answer give the replies, and probe is a
 * script whose result is recorded with each message box.
 */
#include <atomic>
#include <memory>
#include <mutex>

#include "core/failure.hpp"
#include "core/package.hpp"
#include "drop_files.hpp"
#include "gui_fixture.hpp"
#include "platform/file.hpp"
#include "synthetic/release.hpp"
#include "synthetic/shared_release.hpp"
#include "test_kit/scratch_folder.hpp"

namespace patcher_gui::testing {
namespace {

namespace fs = std::filesystem;

// Compared with the whole status text, so it has to match the window's wording exactly.
constexpr const char* CANCELLED = "Cancelled. No output image was created.";

// A path as the window shows it: in the system's own form, with backslashes on Windows.
std::string native(const fs::path& path) {
    // make_preferred changes the path it is called on, hence the copy. On POSIX systems it changes
    // nothing, so there the result is the path as given.
    return fs::path(path).make_preferred().string();
}

// An engine whose actions report once and then wait until the test opens the
// gate, testing the cancel flag meanwhile like the real engine does.
struct Gate {
    // Polled by the running action while the test thread writes it, so it is atomic. It can be
    // shut again between actions: a test opens it for the check and closes it before the patch.
    std::atomic<bool> open{false};
    // When false, the action ignores Cancel and ends only through the gate, like work that
    // finishes before it notices the flag.
    std::atomic<bool> honour_cancel{true};
    // Counts checks and patches together, at their start, so a cancelled or failed action counts
    // too. Tests use it to prove that a refused request never reached the engine.
    std::atomic<int> calls{0};
    std::string failure;  // set before the action starts: it fails with this once the gate opens
    // Held while patch appends to the two lists below. The tests read them without it, but only
    // once the patcher is no longer busy and nothing appends.
    std::mutex mutex;
    std::vector<std::string> outputs;  // output paths that patch received, as given
    std::vector<std::string> forms;    // output forms that patch received
    // What a successful check returns. The default names a product and offers no output forms; a
    // test that wants the choice fills them in before the check.
    Checked checked{"Synthetic product", {}, {}};
};

// Both actions hold the gate by shared pointer, so it lives as long as the engine or a running
// action needs it, even if the test's own pointer goes first.
Engine gated_engine(const std::shared_ptr<Gate>& gate) {
    const auto wait = [gate](const core::Progress& progress, const core::CancelFlag* cancel) {
        ++gate->calls;
        core::report(progress, "Working…", 100.0 / 3);
        // With the gate shut, the way out of this loop is an exception from checkpoint once the
        // cancel flag is set. With the gate already open, the body never runs and the flag is not
        // looked at.
        while (!gate->open) {
            if (gate->honour_cancel) core::checkpoint(cancel);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Comes after the loop, so a cancel noticed while the gate is shut wins over a failure
        // that was set.
        if (!gate->failure.empty()) throw core::Failure(gate->failure);
    };
    Engine engine;
    engine.check = [gate, wait](const fs::path&, const fs::path&, const core::Progress& progress,
                                const core::CancelFlag* cancel) {
        wait(progress, cancel);
        return gate->checked;
    };
    engine.patch = [gate, wait](const fs::path&, const fs::path& output, const std::string& form, const fs::path&,
                                const core::Progress& progress, const core::CancelFlag* cancel) {
        {
            // The lock has its own block so that it is released before the wait; otherwise it
            // would be held for as long as the gate stays shut.
            std::lock_guard lock(gate->mutex);
            gate->outputs.push_back(output.string());
            gate->forms.push_back(form);
        }
        wait(progress, cancel);
        // Nothing is written to disk, and the name is disc.gdi whatever form was asked for. Tests
        // of the form look at what the gate recorded, not at this path.
        return output / "disc.gdi";
    };
    return engine;
}

class PatcherTest : public GuiTest {
protected:
    const synthetic::Written& release = synthetic::shared_release();

    // Idle does not imply that patching is possible: the patch button is enabled only with a
    // verified image, so the caller states which it expects. After a good check it is true; after
    // a failed or cancelled action it is false.
    void expect_idle(const Patcher& patcher, bool patch_enabled) {
        EXPECT_FALSE(patcher.busy());
        EXPECT_FALSE(disabled(patcher.browse()));
        EXPECT_FALSE(disabled(patcher.destination()));
        EXPECT_FALSE(disabled(patcher.output_entry()));
        EXPECT_FALSE(disabled(patcher.output_form_choice()));
        EXPECT_TRUE(disabled(patcher.cancel_button()));
        EXPECT_EQ(disabled(patcher.patch_button()), !patch_enabled);
    }

    // The instructions button is the one control besides Cancel that must stay usable, since a
    // user may read the instructions while waiting.
    void expect_busy(const Patcher& patcher) {
        EXPECT_TRUE(patcher.busy());
        EXPECT_TRUE(disabled(patcher.browse()));
        EXPECT_TRUE(disabled(patcher.destination()));
        EXPECT_TRUE(disabled(patcher.output_entry()));
        EXPECT_TRUE(disabled(patcher.output_form_choice()));
        EXPECT_FALSE(disabled(patcher.cancel_button()));
        EXPECT_TRUE(disabled(patcher.patch_button()));
        EXPECT_FALSE(disabled(patcher.instructions_button()));
    }

    // Chooses `image` in the scripted file dialog and waits for its check to end.
    void choose_and_check(Patcher& patcher, const std::string& image) {
        // With a gated engine the gate has to be open before this is called, or the check never
        // ends and the wait below cannot succeed.
        set_global("open_answer", image);
        invoke(patcher.browse());
        run_until([&] { return !patcher.busy(); });
    }

    // Counts the direct children of the main window whose class is Toplevel. The inner lmap makes
    // a list of classes, and lsearch -all gives the positions that match: for classes {TFrame
    // Toplevel Toplevel} it gives {1 2}, whose length is 2.
    int toplevels() {
        return std::stoi(eval("llength [lsearch -all [lmap w [winfo children .] {winfo class $w}] Toplevel]"));
    }
};

TEST_F(PatcherTest, BuildsTheWindowIdleAndACancelledFileDialogChangesNothing) {
    Patcher patcher(interp(), release.package, gated_engine(std::make_shared<Gate>()));
    EXPECT_EQ(eval("wm title ."), "Duded Ozezo — Tavrin Playtest Patcher");
    EXPECT_EQ(eval("wm minsize ."), "620 320");
    EXPECT_EQ(patcher.status().get(), "Choose the extracted English Final CDI or DCHQ Final English GDI.");
    expect_idle(patcher, false);

    // A marker: choosing an image replaces this field, so text that survives shows that the
    // cancelled dialog was not taken as an empty choice.
    patcher.output().set("typed by hand");
    invoke(patcher.browse());
    // The entire recorded command is compared, so the parent window, title and file types are
    // pinned along with the call itself.
    EXPECT_EQ(eval("lindex $::dialogs 0"),
              "tk_getOpenFile -parent . -title {Select the original Duded Ozezo image} -filetypes "
              "{{{Dreamcast disc image} {.cdi .gdi .chd .zip .7z}} {{Downloaded archive} {.zip .7z}} {{All files} *}}");
    EXPECT_EQ(patcher.cue().get(), "");
    EXPECT_EQ(patcher.output().get(), "typed by hand");
    EXPECT_EQ(patcher.status().get(), "Choose the extracted English Final CDI or DCHQ Final English GDI.");
    EXPECT_FALSE(patcher.verified());
    expect_idle(patcher, false);
}

TEST_F(PatcherTest, ChecksAndPatchesTheSyntheticGdi) {
    Patcher patcher(interp(), release.package, default_engine(release.identity()));
    const std::string product = release.manifest["product"].get<std::string>();
    patcher.output().set("replaced by the choice");
    set_global("open_answer", release.gdi.string());
    invoke(patcher.browse());
    // Read before any event is processed, so the status and the disabled controls must be set by
    // the button press itself, not by the first report from the engine.
    EXPECT_EQ(patcher.status().get(), "Checking image…");
    expect_busy(patcher);
    run_until([&] { return !patcher.busy(); });

    EXPECT_EQ(patcher.status().get(), "Correct version: " + product + ". Ready to patch.");
    // The proposed output is a folder beside the chosen image, and it replaces whatever the field
    // held.
    EXPECT_EQ(patcher.output().get(), native(release.gdi.parent_path() / "Tavrin-DudedOzezo-patched"));
    EXPECT_EQ(patcher.verified(), native(release.gdi));
    EXPECT_EQ(eval(patcher.bar().path + " cget -value"), "100.0");
    EXPECT_TRUE(boxes().empty());
    expect_idle(patcher, true);

    test_kit::ScratchFolder scratch;
    const fs::path output = scratch / "patched";
    patcher.output().set(output.string());
    // Runs while the box is up and captures two things at that moment: the status text and whether
    // the browse button is still disabled.
    set_global("probe", "list [set ::" + patcher.status().name + "] [" + patcher.browse().path + " instate disabled]");
    invoke(patcher.patch_button());
    expect_busy(patcher);
    run_until([&] { return !patcher.busy(); });

    const std::string descriptor = native(output / "disc.gdi");
    EXPECT_EQ(patcher.status().get(), "Patch complete: " + descriptor);
    EXPECT_TRUE(fs::exists(descriptor));
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].icon, "info");
    EXPECT_EQ(boxes()[0].title, "Patch complete");
    EXPECT_EQ(boxes()[0].message, "Open this image in Flycast using the included connection instructions:\n\n" +
                                      descriptor + "\n\nYour original image was not modified.");
    // The status changes before the box and the controls only after it.
    EXPECT_EQ(boxes()[0].probe,
              tcl::to_utf8(tcl::list({tcl::text("Patch complete: " + descriptor), tcl::text("1")}).get()));
    // A successful patch keeps the image verified, so the patch button can be used again without a
    // new check.
    expect_idle(patcher, true);

    // The same output again: the engine refuses it, and the image must be checked again.
    invoke(patcher.patch_button());
    run_until([&] { return !patcher.busy(); });
    ASSERT_EQ(boxes().size(), 2u);
    EXPECT_EQ(boxes()[1].title, "Unable to patch");
    EXPECT_EQ(boxes()[1].message, "Output already exists; choose a new folder.");
    // A failed patch drops the verification, even though the cause here was the output folder and
    // not the image.
    EXPECT_FALSE(patcher.verified());
    expect_idle(patcher, false);
}

// A GDI release's image can be written as a GDI folder or a CHD; the choice
// appears once the check has found the image, set to the form it was chosen in.
TEST_F(PatcherTest, OffersTheOutputFormsOfTheCheckedImageAndPatchesIntoTheChosenOne) {
    // A release whose GDI can also be written as a CHD, and whose CDI passes the check as well, so
    // one window can go from an image with a choice to one without.
    const synthetic::Written& both = synthetic::shared_release(true);
    Patcher patcher(interp(), both.package, default_engine(both.identity()));
    EXPECT_FALSE(patcher.offers_output_forms());

    choose_and_check(patcher, both.gdi.string());
    ASSERT_TRUE(patcher.verified());
    EXPECT_TRUE(patcher.offers_output_forms());
    // Tcl puts braces around list elements that contain spaces, which is why each label appears in
    // them.
    EXPECT_EQ(eval(patcher.output_form_choice().path + " cget -values"), "{GDI folder} {CHD file}");
    EXPECT_EQ(patcher.output_form().get(), "GDI folder");

    test_kit::ScratchFolder scratch;
    const fs::path output = scratch / "patched";
    patcher.output().set(output.string());
    // The widget holds the label shown to the user; the patcher has to turn it back into the
    // form's key before it calls the engine.
    eval(patcher.output_form_choice().path + " set {CHD file}");
    invoke(patcher.patch_button());
    expect_busy(patcher);
    run_until([&] { return !patcher.busy(); });
    const std::string chd = native(output / "disc.chd");
    EXPECT_EQ(patcher.status().get(), "Patch complete: " + chd);
    EXPECT_TRUE(fs::is_regular_file(chd));
    EXPECT_FALSE(fs::exists(output / "disc.gdi"));
    EXPECT_TRUE(patcher.offers_output_forms());  // the same image, patched again elsewhere, may take the other

    // A CDI is written as a CDI: nothing to choose.
    choose_and_check(patcher, both.cdi.string());
    ASSERT_TRUE(patcher.verified());
    EXPECT_FALSE(patcher.offers_output_forms());
    // Even with nothing to choose, the single form is still named, so the variable does not keep
    // the label of the previous image.
    EXPECT_EQ(patcher.output_form().get(), "CDI file");
}

TEST_F(PatcherTest, TheOutputFormChoiceFollowsTheImageBeingChecked) {
    auto gate = std::make_shared<Gate>();
    gate->open = true;
    gate->checked.output_forms = {{"gdi", "GDI folder"}, {"chd", "CHD file"}};
    // The check names the preselected form by key, here the second in the list, so a window that
    // simply took the first would fail the next expectations.
    gate->checked.output_form = "chd";
    Patcher patcher(interp(), release.package, gated_engine(gate));
    choose_and_check(patcher, "/images/disc.chd");
    EXPECT_TRUE(patcher.offers_output_forms());
    EXPECT_EQ(patcher.output_form().get(), "CHD file");
    invoke(patcher.patch_button());
    run_until([&] { return !patcher.busy(); });
    eval(patcher.output_form_choice().path + " set {GDI folder}");
    patcher.output().set("/out/second");
    invoke(patcher.patch_button());
    run_until([&] { return !patcher.busy(); });
    // The engine receives keys, not labels: first the preselected chd, then gdi for the label GDI
    // folder picked in between.
    EXPECT_EQ(gate->forms, (std::vector<std::string>{"chd", "gdi"}));

    // While another image is checked, and after a check that fails, there is nothing to choose.
    gate->open = false;
    set_global("open_answer", "/images/other.gdi");
    invoke(patcher.browse());
    // The check is still waiting at the gate here, so the old image's forms must go when a new
    // check starts, not when it ends.
    EXPECT_FALSE(patcher.offers_output_forms());
    // The check is already waiting, but it reads this text only after it sees the gate open. The
    // assignment therefore has to stay before the next line; the other way round, the check could
    // end without failing.
    gate->failure = "Unsupported or damaged track 3.";
    gate->open = true;
    run_until([&] { return !patcher.busy(); });
    EXPECT_FALSE(patcher.offers_output_forms());
    EXPECT_EQ(patcher.output_form().get(), "");
}

TEST_F(PatcherTest, FailedCheckShowsTheEnginesMessageAndKeepsPatchDisabled) {
    test_kit::ScratchFolder scratch;
    const fs::path image = scratch / "disc.iso";
    platform::write_text_file(image, "not a disc");
    Patcher patcher(interp(), release.package, default_engine(release.identity()));
    // Answers 1 if the browse button is disabled at the moment the box is shown.
    set_global("probe", patcher.browse().path + " instate disabled");
    choose_and_check(patcher, image.string());

    const std::string message =
        "Select the English Final archive or its .cdi, or the supported DCHQ Final English .gdi, a .chd made "
        "from it, or the .zip or .7z it came in.";
    EXPECT_EQ(patcher.status().get(), message);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].icon, "error");
    EXPECT_EQ(boxes()[0].title, "Unable to patch");
    EXPECT_EQ(boxes()[0].message, message);
    EXPECT_EQ(boxes()[0].probe, "1");  // still busy while the box is up
    // The refused image stays named in the window, so the user can see which file the message is
    // about, but it does not become the verified one.
    EXPECT_EQ(patcher.cue().get(), native(image));
    EXPECT_FALSE(patcher.verified());
    expect_idle(patcher, false);
}

TEST_F(PatcherTest, PatchNeedsAnOutputAndPassesItOnUntrimmed) {
    auto gate = std::make_shared<Gate>();
    gate->open = true;
    Patcher patcher(interp(), release.package, gated_engine(gate));
    choose_and_check(patcher, "/images/disc.gdi");
    // The gated engine never opens the image, so paths that do not exist serve well enough here.
    EXPECT_EQ(patcher.output().get(), native("/images/Tavrin-DudedOzezo-patched"));
    EXPECT_EQ(patcher.status().get(), "Correct version: Synthetic product. Ready to patch.");

    // Choosing a location keeps the verified image.
    set_global("directory_answer", "/elsewhere");
    invoke(patcher.destination());
    EXPECT_EQ(eval("lindex $::dialogs end"),
              "tk_chooseDirectory -parent . -title {Choose the parent folder for the patched image}");
    // Only the parent folder is replaced; the proposed folder name is added to the chosen
    // location.
    EXPECT_EQ(patcher.output().get(), native("/elsewhere/Tavrin-DudedOzezo-patched"));
    expect_idle(patcher, true);
    // A cancelled folder dialog changes nothing.
    set_global("directory_answer", "");
    invoke(patcher.destination());
    EXPECT_EQ(patcher.output().get(), native("/elsewhere/Tavrin-DudedOzezo-patched"));

    // Blank is Unicode white space: no-break, em, ideographic spaces and a next-line mark too.
    const std::string blanks[] = {"", "   ", "\t \n", "\u00a0", "\u2003\u3000", " \u0085\u2028 "};
    for (const std::string& blank : blanks) {
        // Printed with escapes, since most of these strings would be invisible in a failure
        // message.
        SCOPED_TRACE(::testing::PrintToString(blank));
        patcher.output().set(blank);
        invoke(patcher.patch_button());
        EXPECT_FALSE(patcher.busy());
        EXPECT_EQ(patcher.status().get(), "Correct version: Synthetic product. Ready to patch.");
    }
    // One box for each blank string, six in all, as the list is not cleared between rounds.
    ASSERT_EQ(boxes().size(), std::size(blanks));
    for (const Box& box : boxes()) {
        EXPECT_EQ(box.icon, "error");
        EXPECT_EQ(box.title, "Choose an output folder");
        EXPECT_EQ(box.message, "Enter a new output folder.");
    }
    EXPECT_EQ(gate->calls, 1);  // only the check ran

    patcher.output().set("  /out/new  ");
    invoke(patcher.patch_button());
    run_until([&] { return !patcher.busy(); });
    ASSERT_EQ(gate->outputs.size(), 1u);
    // The test for blank text must not trim what is passed on: spaces at either end can be part of
    // a folder's name.
    EXPECT_EQ(gate->outputs[0], "  /out/new  ");
    EXPECT_EQ(patcher.status().get(), "Patch complete: " + native("  /out/new  /disc.gdi"));
}

// Tk's dialogs answer in Tcl's form of a file name, with forward slashes on
// Windows too; typed text may have them as well. The window shows each path
// it makes in the system's own form.
TEST_F(PatcherTest, ShowsEveryPathItMakesInTheSystemsOwnForm) {
    auto gate = std::make_shared<Gate>();
    gate->open = true;
    Patcher patcher(interp(), release.package, gated_engine(gate));
    // Taking the root from a real path gives a drive letter on Windows, so the folder is absolute
    // on every system. It need not exist, because the gated engine does not touch it.
    const fs::path folder = fs::path(release.gdi.root_path()) / "Games" / fs::path(u8"Zoë Jeux");

    // generic_string has forward slashes, the form in which Tk's dialogs answer. On Windows this
    // differs from the expected text; elsewhere the two are the same.
    choose_and_check(patcher, (folder / "disc.gdi").generic_string());
    EXPECT_EQ(patcher.cue().get(), native(folder / "disc.gdi"));
    EXPECT_EQ(patcher.output().get(), native(folder / "Tavrin-DudedOzezo-patched"));
    EXPECT_EQ(patcher.verified(), patcher.cue().get());

    set_global("directory_answer", (folder / "Patched").generic_string());
    invoke(patcher.destination());
    EXPECT_EQ(patcher.output().get(), native(folder / "Patched" / "Tavrin-DudedOzezo-patched"));

    // What the user typed is passed on as typed; the new image's path comes back in the system's form.
    patcher.output().set((folder / "out").generic_string());
    invoke(patcher.patch_button());
    run_until([&] { return !patcher.busy(); });
    EXPECT_EQ(gate->outputs.back(), (folder / "out").generic_string());
    const std::string descriptor = native(folder / "out" / "disc.gdi");
    EXPECT_EQ(patcher.status().get(), "Patch complete: " + descriptor);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_NE(boxes()[0].message.find("\n\n" + descriptor + "\n\n"), std::string::npos) << boxes()[0].message;
}

TEST_F(PatcherTest, CancelEndsEitherActionWithoutABox) {
    for (const Action action : {Action::check, Action::patch}) {
        SCOPED_TRACE(action == Action::check ? "check" : "patch");
        auto gate = std::make_shared<Gate>();
        Patcher patcher(interp(), release.package, gated_engine(gate));
        if (action == Action::patch) {
            // Patching needs a verified image, so the gate lets the check through and is shut
            // again before the patch starts.
            gate->open = true;
            choose_and_check(patcher, "/images/disc.gdi");
            gate->open = false;
            invoke(patcher.patch_button());
        } else {
            set_global("open_answer", "/images/disc.gdi");
            invoke(patcher.browse());
        }
        // Waits until the report has arrived, so the action is certainly inside the gate's loop
        // when Cancel is pressed and the bar already has its value.
        run_until([&] { return patcher.status().get() == "Working…"; });
        EXPECT_DOUBLE_EQ(std::stod(eval(patcher.bar().path + " cget -value")), 100.0 / 3);
        // A second action while one runs is refused.
        patcher.start(Action::check);
        invoke(patcher.cancel_button());
        // Still the old text, because no event has been processed since the press; the action has
        // yet to notice the flag and end.
        EXPECT_EQ(patcher.status().get(), "Working…");  // Cancel only sets the flag
        run_until([&] { return !patcher.busy(); });
        EXPECT_EQ(patcher.status().get(), CANCELLED);
        EXPECT_TRUE(boxes().empty());
        // This holds for a cancelled patch as well: the image was verified before it and has to be
        // checked again.
        EXPECT_FALSE(patcher.verified());
        // One call for the check alone, two for the check and the patch. Had the second start been
        // accepted, the count would be one higher.
        EXPECT_EQ(gate->calls, action == Action::check ? 1 : 2);
        expect_idle(patcher, false);
        // The next round builds another patcher in the same main window, so the widgets of this
        // one have to go first.
        eval("destroy {*}[winfo children .]");
    }
}

TEST_F(PatcherTest, ClosingWhileIdleDestroysTheWindowAtOnce) {
    Patcher patcher(interp(), release.package, gated_engine(std::make_shared<Gate>()));
    // Runs the handler that the window manager would trigger on closing, at global level as Tk
    // runs it.
    eval("uplevel #0 [wm protocol . WM_DELETE_WINDOW]");
    EXPECT_FALSE(window.exists());
}

TEST_F(PatcherTest, ClosingDuringAnActionWaitsForItsEndAndShowsNoBox) {
    struct Case {
        const char* name;
        bool honour_cancel;
        std::string failure;
        std::string final_status;
    };
    // The three ways an action can end after the window was asked to close: it notices the cancel,
    // it completes regardless, or it fails regardless. In each the status takes its usual final
    // text but no box may appear.
    const Case cases[] = {
        {"cancelled", true, "", CANCELLED},
        {"finished anyway", false, "", "Correct version: Synthetic product. Ready to patch."},
        {"failed anyway", false, "The disc is odd.", "The disc is odd."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Closing destroys the main window, so each case needs one of its own.
        tcl::MainWindow own;
        tcl::eval(own.interp(), "proc tk_messageBox args {lappend ::boxes $args}; set ::boxes {}");
        auto gate = std::make_shared<Gate>();
        gate->honour_cancel = c.honour_cancel;
        gate->failure = c.failure;
        Patcher patcher(own.interp(), release.package, gated_engine(gate));
        tcl::eval(own.interp(), "proc tk_getOpenFile args {return /images/disc.gdi}");
        tcl::eval(own.interp(), patcher.browse().path + " invoke");
        tcl::eval(own.interp(), "uplevel #0 [wm protocol . WM_DELETE_WINDOW]");
        EXPECT_TRUE(patcher.closing());
        EXPECT_EQ(patcher.status().get(), "Cancelling and cleaning up…");
        EXPECT_TRUE(own.exists());
        // In the cancelled case the gate stays shut, so the action can end only through the cancel
        // flag set by closing.
        if (!c.honour_cancel) gate->open = true;
        // The status variable outlives the window, so the final text can be read after the destroy.
        run_until([&] { return !own.exists(); });
        EXPECT_EQ(patcher.status().get(), c.final_status);
        EXPECT_EQ(tcl::eval(own.interp(), "llength $::boxes"), "0");
    }
}

TEST_F(PatcherTest, ConnectionInstructionsOpenDuringAnActionOneWindowPerPress) {
    test_kit::ScratchFolder scratch;
    // Mixes the cases the reader has to handle: a byte order mark, a CRLF, a lone CR and an LF.
    // The window must show all three line ends as LF and keep the mark.
    platform::write_text_file(scratch / "CONNECTION.txt", "\xEF\xBB\xBFServer 192.0.2.10\r\nPort 1\rEnd\n");
    auto gate = std::make_shared<Gate>();
    // The scratch folder stands in for the package folder, which is where the instructions are
    // looked up.
    Patcher patcher(interp(), scratch.path(), gated_engine(gate));
    set_global("open_answer", "/images/disc.gdi");
    invoke(patcher.browse());
    invoke(patcher.instructions_button());
    invoke(patcher.instructions_button());
    EXPECT_EQ(toplevels(), 2);
    EXPECT_TRUE(boxes().empty());
    // New windows are added at the end of the list of children, so the last two entries are the
    // two instruction windows.
    for (const std::string& top : {eval("lindex [winfo children .] end-1"), eval("lindex [winfo children .] end")}) {
        EXPECT_EQ(eval("wm title " + top), "Duded Ozezo connection instructions");
        // A Tk text widget always ends with a newline of its own; end-1c leaves it out, so only
        // the file's text is compared.
        EXPECT_EQ(eval(top + ".text get 1.0 end-1c"), "\xEF\xBB\xBFServer 192.0.2.10\nPort 1\nEnd\n");
        EXPECT_EQ(eval(top + ".text cget -state"), "disabled");
        EXPECT_EQ(
            eval("list [" + top + ".text cget -width] [" + top + ".text cget -height] [" + top + ".text cget -wrap]"),
            "84 30 word");
    }
    // The gate is never opened in this test, so the check has to be cancelled before the patcher
    // goes out of scope.
    invoke(patcher.cancel_button());
    run_until([&] { return !patcher.busy(); });
}

TEST_F(PatcherTest, InstructionsThatCannotBeReadShowABoxAndLeaveNoWindow) {
    struct Case {
        const char* name;
        const char* content;  // null: no CONNECTION.txt at all
        const char* message_part;
    };
    // In UTF-8 the byte E9 starts a three-byte sequence, and the newline after it cannot continue
    // one, so the second file is invalid.
    const Case cases[] = {{"missing", nullptr, "CONNECTION.txt"}, {"not UTF-8", "caf\xE9\n", "CONNECTION.txt"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_kit::ScratchFolder scratch;
        if (c.content) platform::write_text_file(scratch / "CONNECTION.txt", c.content);
        Patcher patcher(interp(), scratch.path(), gated_engine(std::make_shared<Gate>()));
        // The record of boxes belongs to the interpreter, which the cases share; without clearing
        // it the second case would count two.
        eval("set ::boxes {}");
        invoke(patcher.instructions_button());
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_EQ(boxes()[0].icon, "error");
        EXPECT_EQ(boxes()[0].title, "Unable to open connection instructions");
        EXPECT_NE(boxes()[0].message.find(c.message_part), std::string::npos) << boxes()[0].message;
        EXPECT_EQ(toplevels(), 0);
        // Called directly, the method throws; it is the button's handler that turns the failure
        // into a box. Either way no half-built window may remain.
        EXPECT_THROW(patcher.instructions(), core::Failure);
        EXPECT_EQ(toplevels(), 0);
        eval("destroy {*}[winfo children .]");
    }
}

// A copy of the synthetic GDI in a folder whose name has spaces and characters
// beyond ASCII, as a player's downloads folder may have; hard links, not copies.
fs::path image_in_unicode_folder(const test_kit::ScratchFolder& scratch, const fs::path& gdi) {
    const fs::path folder = scratch / fs::path(u8"Zoë Jeux (ディスク)");
    fs::create_directory(folder);
    // Links every file of the folder, not just the descriptor, because a GDI refers to track files
    // beside it. The links share their data with the common release, so nothing may write through
    // them.
    for (const fs::directory_entry& entry : fs::directory_iterator(gdi.parent_path()))
        fs::create_hard_link(entry.path(), folder / entry.path().filename());
    return folder / gdi.filename();
}

class DropTest : public PatcherTest {
protected:
    // The window maps at idle time; drops need it mapped.
    void map_window() { eval("update"); }
};

TEST_F(DropTest, OneDroppedImageIsCheckedAsIfChosen) {
    Patcher patcher(interp(), release.package, default_engine(release.identity()));
    map_window();
    // The streamed text is evaluated only when the assertion fails, which is when there is a
    // failure to dereference.
    ASSERT_FALSE(patcher.drop_failure()) << *patcher.drop_failure();
    expect_drop_target(interp());

    test_kit::ScratchFolder scratch;
    const fs::path image = image_in_unicode_folder(scratch, release.gdi);
    patcher.output().set("replaced by the drop");
    drop_files(interp(), {image});
    // Compared as a path rather than as text, so the name's characters beyond ASCII must survive
    // the trip through the drop and Tcl.
    EXPECT_EQ(patcher.cue().get_path(), image);
    EXPECT_EQ(patcher.output().get(), native(image.parent_path() / "Tavrin-DudedOzezo-patched"));
    run_until([&] { return !patcher.busy(); });

    EXPECT_EQ(patcher.status().get(),
              "Correct version: " + release.manifest["product"].get<std::string>() + ". Ready to patch.");
    EXPECT_EQ(patcher.verified(), patcher.cue().get());
    EXPECT_TRUE(boxes().empty());
    expect_idle(patcher, true);
}

TEST_F(DropTest, RefusedDropsSayWhyAndChangeNothing) {
    auto gate = std::make_shared<Gate>();
    Patcher patcher(interp(), release.package, gated_engine(gate));
    map_window();
    // The count of one is the check begun from the file dialog: a refused drop must neither
    // replace the shown paths nor reach the engine.
    const auto expect_unchanged = [&](const std::string& status) {
        EXPECT_EQ(patcher.status().get(), status);
        EXPECT_EQ(patcher.cue().get(), native("/images/disc.gdi"));
        EXPECT_EQ(patcher.output().get(), native("/images/Tavrin-DudedOzezo-patched"));
        EXPECT_EQ(gate->calls, 1);
    };

    // During a check: the check goes on and ends as it would have.
    set_global("open_answer", "/images/disc.gdi");
    invoke(patcher.browse());
    // The engine's report has to arrive before the drop, or it could overwrite the refusal that is
    // read next.
    run_until([&] { return patcher.status().get() == "Working…"; });
    drop_files(interp(), {"/images/other.gdi"});
    expect_unchanged("Wait until the current check or patch ends, then drop the image again.");
    expect_busy(patcher);
    gate->open = true;
    run_until([&] { return !patcher.busy(); });
    EXPECT_EQ(patcher.status().get(), "Correct version: Synthetic product. Ready to patch.");
    EXPECT_EQ(patcher.verified(), native("/images/disc.gdi"));

    // Several files, or none: the verified image stays ready to patch.
    for (const std::vector<fs::path>& files :
         {std::vector<fs::path>{"/images/a.gdi", "/images/b.cdi"}, std::vector<fs::path>{}}) {
        // The number of files, 2 or 0, tells the rounds apart in a failure message.
        SCOPED_TRACE(files.size());
        drop_files(interp(), files);
        expect_unchanged("Drop one image at a time.");
        expect_idle(patcher, true);
    }

    // While the file dialog is open, whose answer then counts as usual.
    tcl::create_command(interp(), "drop_during_dialog", [&] { drop_files(interp(), {"/images/dropped.gdi"}); });
    // Shut again so that the check of the chosen image is still running when Cancel is pressed
    // below.
    gate->open = false;
    // The dialog records the status that the drop left.
    eval("proc tk_getOpenFile args {drop_during_dialog; lappend ::dialogs [set ::" + patcher.status().name +
         "]; return /images/chosen.gdi}");
    invoke(patcher.browse());
    // The refusal has to be recorded inside the dialog procedure, since the check that follows its
    // answer sets a new status.
    EXPECT_EQ(eval("lindex $::dialogs end"), "Close the open dialog, then drop the image again.");
    EXPECT_EQ(patcher.cue().get(), native("/images/chosen.gdi"));
    invoke(patcher.cancel_button());
    run_until([&] { return !patcher.busy(); });
    // The first check and the one for the chosen image; the file dropped during the dialog added
    // none.
    EXPECT_EQ(gate->calls, 2);
}

// A drop while a message box is up is refused like one during a dialog, and
// once the box is dismissed the status is the one its own event set.
TEST_F(DropTest, ADropWhileAMessageBoxIsUpIsRefusedAndTheBoxsStatusStays) {
    struct Case {
        const char* box;
        std::string failure;                     // the gated action's failure, if any
        // Empty for the failed check, whose box has already come and gone by the time this is
        // called.
        std::function<void(Patcher&)> open_box;  // after the check of /images/disc.gdi
        std::string status_after;
    };
    const Case cases[] = {
        {"Unable to patch", "The disc is odd.", [](Patcher&) {}, "The disc is odd."},
        {"Patch complete", "",
         [&](Patcher& patcher) {
             patcher.output().set(native("/out/new"));
             invoke(patcher.patch_button());
         },
         "Patch complete: " + native("/out/new/disc.gdi")},
        {"Choose an output folder", "",
         [&](Patcher& patcher) {
             // White space counts as no output, so the box appears at once and no patch starts.
             patcher.output().set(" ");
             invoke(patcher.patch_button());
         },
         "Correct version: Synthetic product. Ready to patch."},
        {"Unable to open connection instructions", "", [&](Patcher& patcher) { invoke(patcher.instructions_button()); },
         "Correct version: Synthetic product. Ready to patch."},
    };
    test_kit::ScratchFolder no_package;  // without CONNECTION.txt, so the instructions fail
    tcl::create_command(interp(), "drop_during_box", [&](const std::vector<tcl::Obj>&) {
        drop_files(interp(), {"/images/dropped.gdi"});
        // Registered once for all cases, while each case has a patcher with its own status
        // variable. The variable's name is therefore looked up at the time of the call, and its
        // text becomes the box's probe.
        return tcl::get_variable(interp(), eval("set ::status_variable"));
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        auto gate = std::make_shared<Gate>();
        gate->open = true;
        gate->failure = c.failure;
        {
            Patcher patcher(interp(), no_package.path(), gated_engine(gate));
            map_window();
            set_global("status_variable", patcher.status().name);
            eval("set ::boxes {}");
            // Every box drops a file while it is up; a failed check shows its box at once.
            set_global("probe", "drop_during_box");
            // Only the first case has a failing check and so shows its box here. In the others the
            // check succeeds without one, which leaves a single box per case.
            choose_and_check(patcher, "/images/disc.gdi");
            c.open_box(patcher);
            run_until([&] { return !patcher.busy(); });

            ASSERT_EQ(boxes().size(), 1u);
            EXPECT_EQ(boxes()[0].title, c.box);
            EXPECT_EQ(boxes()[0].probe, "Close the open dialog, then drop the image again.");
            // The refusal was seen while the box was up, and must have given way to the event's
            // own status once the box was dismissed.
            EXPECT_EQ(patcher.status().get(), c.status_after);
            EXPECT_EQ(patcher.cue().get(), native("/images/disc.gdi"));
            EXPECT_FALSE(patcher.busy());
            // The patch case records one output, so two calls are expected; the other cases record
            // none and expect just the check.
            EXPECT_EQ(gate->calls, 1 + int(gate->outputs.size()));  // no check started under the box
            eval("destroy {*}[winfo children .]");
        }
    }
}

}  // namespace
}  // namespace patcher_gui::testing
