/*
 * Builds the patcher window in Tk and runs one engine action at a time on a worker thread, so the
 * window stays responsive meanwhile. Choosing or dropping an image starts a check; a successful
 * check records the image's path, offers its output forms and enables Patch. The worker reports
 * back through the event queue, which a Tk timer drains on the window's thread, where widgets and
 * variables are updated. An action counts as running until its final event has been handled, not
 * merely until the thread is finished. Cancelling and closing set a shared flag and then wait for
 * that final event.
 */
#include "patcher_gui/patcher.hpp"

#include <tk.h>

#include <atomic>
#include <cmath>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/failure.hpp"
#include "core/package.hpp"
#include "core/utf8.hpp"
#include "patch_disc/inputs.hpp"
#include "patch_disc/patch_disc.hpp"
#include "platform/file_system.hpp"

namespace patcher_gui {

using tcl::call;
using tcl::list;
using tcl::text;

// Both functions capture the identity by value, so the engine may outlive the reference passed in
// here.
Engine default_engine(const core::ReleaseIdentity& identity) {
    Engine engine;
    engine.check = [identity](const std::filesystem::path& image, const std::filesystem::path& package,
                              const core::Progress& progress, const core::CancelFlag* cancel) {
        patch_disc::CheckResult result = patch_disc::validate(image, package, identity, progress, cancel);
        return Checked{result.manifest.product(), std::move(result.output_forms), std::move(result.output_form)};
    };
    engine.patch = [identity](const std::filesystem::path& image, const std::filesystem::path& output,
                              const std::string& output_form, const std::filesystem::path& package,
                              const core::Progress& progress, const core::CancelFlag* cancel) {
        // The engine takes the output form right after the output path, while apply takes it last;
        // both orders must be kept when either signature changes.
        return patch_disc::apply(image, output, package, identity, progress, cancel, output_form);
    };
    return engine;
}

// The ttk state command changes the flags it is given and leaves the others. So the output form's
// combobox, created readonly, is still readonly after being disabled and enabled again, and the
// user can pick from its list but not type into it.
void Widget::enable(bool enabled) const {
    call(interp, {text(path), text("state"), text(enabled ? "!disabled" : "disabled")});
}

// Tk answers 1 when the widget matches the whole state specification, so a negated one such as
// "!disabled" can be asked for too.
bool Widget::in_state(const std::string& state) const {
    return tcl::to_utf8(call(interp, {text(path), text("instate"), text(state)}).get()) == "1";
}

void TextVariable::set(std::string_view utf8) const {
    tcl::set_variable(interp, name, text(utf8));
}
void TextVariable::set(const tcl::Obj& value) const {
    tcl::set_variable(interp, name, value);
}
void TextVariable::set_path(const std::filesystem::path& path) const {
    // make_preferred changes a path in place, hence the copy of the const argument. It turns
    // forward slashes into backslashes on Windows and leaves a POSIX path as it is.
    tcl::set_variable(interp, name, tcl::path_text(std::filesystem::path(path).make_preferred()));
}
std::string TextVariable::get() const {
    return tcl::to_utf8(tcl::get_variable(interp, name).get());
}
std::filesystem::path TextVariable::get_path() const {
    return tcl::to_path(tcl::get_variable(interp, name).get());
}

namespace {

// Each window gets its own number, starting with "dudedozezo_patcher1", so that two in one
// interpreter share no variables, commands or frame. The prefix also names the frame, and Tk
// refuses a window name that starts with an upper-case letter.
std::string next_prefix() {
    static std::atomic<int> count{0};
    return "dudedozezo_patcher" + std::to_string(++count);
}

// What a worker works on: copies, so that later edits of the window do not reach it.
struct Work {
    Action action;
    std::filesystem::path image;
    std::filesystem::path output;
    // Holds a form's name rather than its label, and is empty when no form is selected. Like the
    // output path, it is used for a patch and ignored for a check.
    std::string output_form;
};

// The worker thread's whole life: one engine call, then exactly one final event.
void work(const Work& job, const Engine& engine, const std::filesystem::path& package, EventQueue& events,
          const core::CancelFlag& cancel) {
    // Holds the queue by reference: the queue belongs to the Patcher, whose destructor joins the
    // thread before its members go away.
    const core::Progress progress = [&events](const std::string& message, double percent) {
        events.put(event::Progress{message, percent});
    };
    try {
        if (job.action == Action::check) {
            Checked checked = engine.check(job.image, package, progress, &cancel);
            events.put(event::Done{Action::check, std::move(checked.product), std::move(checked.output_forms),
                                   std::move(checked.output_form)});
        } else {
            // The new image's path is shown as the system writes paths, whatever form the output text had.
            events.put(event::Done{Action::patch,
                                   engine.patch(job.image, job.output, job.output_form, package, progress, &cancel)
                                       .make_preferred()
                                       .string()});
        }
    } catch (const core::CancelledError& cancelled) {
        // A cancel has its own event so that poll() can put its message in the status without
        // raising an error box.
        events.put(event::Cancelled{cancelled.what()});
    } catch (const std::exception& failure) {
        events.put(event::Error{failure.what()});
    } catch (...) {
        // An exception leaving a thread's function would end the program. The window also needs
        // some final event here, since it stays busy until one arrives.
        events.put(event::Error{"An unexpected failure ended the action."});
    }
}

// CR LF and lone CR become "\n", as the text widget expects.
std::string unix_lines(const std::string& value) {
    std::string result;
    result.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // For example, "a\r\nb\rc" becomes "a\nb\nc", and "\r\r\n" becomes two line ends. The
        // bounds test below covers a CR that is the last character.
        if (value[i] == '\r') {
            result += '\n';
            if (i + 1 < value.size() && value[i + 1] == '\n') ++i;
        } else {
            result += value[i];
        }
    }
    return result;
}

// A layout distance given in pixels of a 96-DPI screen. Windows shows a
// DPI-aware program at the screen's own density, so there distances grow with
// it (1.5 times the pixels at 150 %); X11 leaves that to the fonts.
tcl::Obj distance(Tcl_Interp* interp, int pixels) {
    // At 150 % an inch is 144 pixels, so the scale is 144 / 96 = 1.5 and a distance of 18 becomes
    // 27. Where the scale gives a fraction, lround picks the nearest whole pixel: 570 at 125 % is
    // 712.5, which becomes 713.
    double scale = 1.0;
    if (tcl::eval(interp, "tk windowingsystem") == "win32")
        scale = std::stod(tcl::eval(interp, "winfo fpixels . 1i")) / 96.0;
    return text(std::to_string(std::lround(pixels * scale)));
}

}  // namespace

Patcher::Patcher(Tcl_Interp* root, const std::filesystem::path& package, Engine engine)
    : root_(root),
      package_(package.empty() ? platform::running_program_path().parent_path() : package),
      engine_(std::move(engine)),
      prefix_(next_prefix()) {
    cue_ = {root_, prefix_ + "_cue"};
    output_ = {root_, prefix_ + "_output"};
    output_form_ = {root_, prefix_ + "_output_form"};
    status_ = {root_, prefix_ + "_status"};
    cue_.set("");
    output_.set("");
    output_form_.set("");
    status_.set(INITIAL_STATUS);
    build();
    // Comes last because the timer holds a bare pointer to this object. If build() throws, the
    // destructor does not run, and a timer started earlier would be left pointing at a dead
    // object.
    schedule_poll();
}

Patcher::~Patcher() {
    // The order matters. The timer goes first so that it cannot fire into a dying object. The
    // worker is then told to stop and joined, because it holds references to the engine, package
    // path, queue and cancel flag; this blocks until the engine call returns. The commands go
    // last, and only while the interpreter lives, since their actions call into this object and
    // their tokens mean nothing once the interpreter is deleted.
    if (timer_) Tcl_DeleteTimerHandler(timer_);
    if (busy_) cancel_.set();
    if (worker_.joinable()) worker_.join();
    if (!Tcl_InterpDeleted(root_)) {
        for (Tcl_Command command : commands_) Tcl_DeleteCommandFromToken(root_, command);
    }
}

// Creates a Tcl command under this window's prefix and hands back its full name for a widget's
// -command option. The token is kept so that the destructor can remove the command.
void Patcher::command(const std::string& name, std::function<void()> action, std::string& full_name) {
    full_name = prefix_ + "_" + name;
    commands_.push_back(tcl::create_command(root_, full_name, std::move(action)));
}

void Patcher::build() {
    const auto px = [this](int pixels) { return distance(root_, pixels); };
    call(root_, {text("wm"), text("title"), text("."), text(WINDOW_TITLE)});
    call(root_, {text("wm"), text("minsize"), text("."), px(620), px(320)});
    // The platform theme elsewhere; X11's default looks dated.
    tcl::eval(root_, "if {[tk windowingsystem] eq \"x11\"} {ttk::style theme use clam}");

    std::string choose_command, destination_command, cancel_command, patch_command, instructions_command, close_command;
    command(
        "choose", [this] { choose(); }, choose_command);
    command(
        "choose_destination", [this] { choose_destination(); }, destination_command);
    // Sets the flag and nothing else: the controls stay in their busy state until poll() receives
    // the worker's final event.
    command(
        "cancel", [this] { cancel_.set(); }, cancel_command);
    command(
        "patch", [this] { patch(); }, patch_command);
    command(
        "instructions",
        [this] {
            try {
                instructions();
            } catch (const std::exception& failure) {
                show_box("error", "Unable to open connection instructions", failure.what());
            }
        },
        instructions_command);
    command(
        "close", [this] { close(); }, close_command);

    const std::string frame = "." + prefix_;
    const auto widget = [&](const std::string& name) { return frame + "." + name; };
    // Builds the command as a Tcl list instead of a string, so that each option stays one word
    // whatever spaces or brackets it contains. A Tcl error is turned into an exception, which ends
    // build().
    const auto grid = [&](const std::string& path, std::initializer_list<tcl::Obj> options) {
        tcl::Obj command = list({text("grid"), text(path)});
        for (const tcl::Obj& option : options) Tcl_ListObjAppendElement(nullptr, command.get(), option.get());
        if (Tcl_EvalObjEx(root_, command.get(), TCL_EVAL_GLOBAL) != TCL_OK)
            throw core::Failure(tcl::to_utf8(Tcl_GetObjResult(root_)));
    };

    call(root_, {text("ttk::frame"), text(frame), text("-padding"), px(18)});
    call(root_, {text("pack"), text(frame), text("-fill"), text("both"), text("-expand"), text("1")});
    // Column 0, with the two entries, takes up all extra width when the window grows; column 1,
    // with the buttons beside them, keeps its natural width.
    call(root_, {text("grid"), text("columnconfigure"), text(frame), text("0"), text("-weight"), text("1")});

    // The title uses the default font's own family at 16 points, as a positive Tk font size counts
    // points, not pixels.
    const tcl::Obj family = call(root_, {text("font"), text("actual"), text("TkDefaultFont"), text("-family")});
    call(root_, {text("ttk::label"), text(widget("title")), text("-text"), text("Duded Ozezo · Tavrin patch"),
                 text("-font"), list({family, text("16"), text("bold")})});
    grid(widget("title"), {text("-row"), text("0"), text("-column"), text("0"), text("-columnspan"), text("2"),
                           text("-sticky"), text("w"), text("-pady"), list({px(0), px(12)})});

    call(root_, {text("ttk::label"), text(widget("supported")), text("-text"),
                 text("Supported: English Final CDI / DCHQ Final English GDI · alpha")});
    grid(widget("supported"), {text("-row"), text("1"), text("-column"), text("0"), text("-columnspan"), text("2"),
                               text("-sticky"), text("w")});

    call(root_, {text("ttk::label"), text(widget("image_label")), text("-text"), text("Original disc (.cdi or .gdi)")});
    grid(widget("image_label"), {text("-row"), text("2"), text("-column"), text("0"), text("-sticky"), text("w"),
                                 text("-pady"), list({px(14), px(4)})});

    // Readonly keeps the user from typing a path here, so the image changes through take_image(),
    // which also discards the old check and starts a new one.
    call(root_, {text("ttk::entry"), text(widget("image")), text("-textvariable"), text(cue_.name), text("-state"),
                 text("readonly"), text("-width"), text("65")});
    grid(widget("image"), {text("-row"), text("3"), text("-column"), text("0"), text("-sticky"), text("ew"),
                           text("-padx"), list({px(0), px(8)})});
    browse_ = {root_, widget("browse")};
    call(root_, {text("ttk::button"), text(browse_.path), text("-text"), text("Choose image…"), text("-command"),
                 text(choose_command)});
    grid(browse_.path, {text("-row"), text("3"), text("-column"), text("1")});

    call(root_, {text("ttk::label"), text(widget("output_label")), text("-text"), text("New output folder")});
    grid(widget("output_label"), {text("-row"), text("4"), text("-column"), text("0"), text("-sticky"), text("w"),
                                  text("-pady"), list({px(12), px(4)})});

    // The form the patched image is written in, at the right over the output
    // folder; on the window only while a check offers more than one.
    output_form_frame_ = widget("output_form");
    call(root_, {text("ttk::frame"), text(output_form_frame_)});
    call(root_, {text("ttk::label"), text(output_form_frame_ + ".label"), text("-text"), text(OUTPUT_FORM_LABEL)});
    call(root_, {text("pack"), text(output_form_frame_ + ".label"), text("-side"), text("left"), text("-padx"),
                 list({px(0), px(6)})});
    output_form_choice_ = {root_, output_form_frame_ + ".choice"};
    call(root_, {text("ttk::combobox"), text(output_form_choice_.path), text("-textvariable"), text(output_form_.name),
                 text("-state"), text("readonly"), text("-width"), text("12")});
    call(root_, {text("pack"), text(output_form_choice_.path), text("-side"), text("left")});
    grid(output_form_frame_, {text("-row"), text("4"), text("-column"), text("0"), text("-columnspan"), text("2"),
                              text("-sticky"), text("se"), text("-pady"), list({px(12), px(4)})});
    // Unlike "grid forget", "grid remove" remembers the row, span and padding given above, so
    // offer_output_forms() can bring the frame back with a bare "grid configure".
    call(root_, {text("grid"), text("remove"), text(output_form_frame_)});

    output_entry_ = {root_, widget("output")};
    call(root_, {text("ttk::entry"), text(output_entry_.path), text("-textvariable"), text(output_.name)});
    grid(output_entry_.path, {text("-row"), text("5"), text("-column"), text("0"), text("-sticky"), text("ew"),
                              text("-padx"), list({px(0), px(8)})});
    destination_ = {root_, widget("destination")};
    call(root_, {text("ttk::button"), text(destination_.path), text("-text"), text("Choose location…"),
                 text("-command"), text(destination_command)});
    grid(destination_.path, {text("-row"), text("5"), text("-column"), text("1")});

    // At the minimum width of 620 the frame's padding of 18 on each side leaves 584, so lines
    // wrapped at 570 fit. A long path in the status then adds lines instead of widening the
    // window.
    call(root_, {text("ttk::label"), text(widget("status")), text("-textvariable"), text(status_.name),
                 text("-wraplength"), px(570)});
    grid(widget("status"), {text("-row"), text("6"), text("-column"), text("0"), text("-columnspan"), text("2"),
                            text("-sticky"), text("w"), text("-pady"), px(14)});

    bar_ = {root_, widget("bar")};
    call(root_, {text("ttk::progressbar"), text(bar_.path), text("-maximum"), text("100"), text("-orient"),
                 text("horizontal"), text("-mode"), text("determinate"), text("-value"), text("0")});
    grid(bar_.path, {text("-row"), text("7"), text("-column"), text("0"), text("-columnspan"), text("2"),
                     text("-sticky"), text("ew")});

    const std::string actions = widget("actions");
    call(root_, {text("ttk::frame"), text(actions)});
    grid(actions, {text("-row"), text("8"), text("-column"), text("0"), text("-columnspan"), text("2"), text("-sticky"),
                   text("e"), text("-pady"), list({px(14), px(0)})});
    cancel_button_ = {root_, actions + ".cancel"};
    call(root_, {text("ttk::button"), text(cancel_button_.path), text("-text"), text("Cancel"), text("-command"),
                 text(cancel_command), text("-state"), text("disabled")});
    call(root_, {text("pack"), text(cancel_button_.path), text("-side"), text("left"), text("-padx"), px(8)});
    patch_button_ = {root_, actions + ".patch"};
    call(root_, {text("ttk::button"), text(patch_button_.path), text("-text"), text("Patch"), text("-command"),
                 text(patch_command), text("-state"), text("disabled")});
    call(root_, {text("pack"), text(patch_button_.path), text("-side"), text("left")});

    instructions_button_ = {root_, widget("instructions")};
    call(root_, {text("ttk::button"), text(instructions_button_.path), text("-text"), text("Connection instructions"),
                 text("-command"), text(instructions_command)});
    grid(instructions_button_.path, {text("-row"), text("9"), text("-column"), text("0"), text("-sticky"), text("w"),
                                     text("-pady"), list({px(12), px(0)})});

    // Replaces Tk's default of destroying the window at once, so that close() can first let a
    // running worker finish.
    call(root_, {text("wm"), text("protocol"), text("."), text("WM_DELETE_WINDOW"), text(close_command)});

    try {
        file_drop_ = std::make_unique<FileDrop>(root_, ".", prefix_ + "_drop",
                                                [this](const std::vector<tcl::Obj>& files) { return drop(files); });
    } catch (const std::exception& failure) {
        // Choosing through the dialog does all that a drop does.
        drop_failure_ = failure.what();
    }
}

bool Patcher::window_exists() const {
    // Tk_MainWindow returns null once "." has been destroyed, even though the interpreter may live
    // on, so both conditions are needed.
    return !Tcl_InterpDeleted(root_) && Tk_MainWindow(root_) != nullptr;
}

void Patcher::show_box(const char* icon, const std::string& title, const std::string& message) {
    modal({text("tk_messageBox"), text("-parent"), text("."), text("-icon"), text(icon), text("-title"), text(title),
           text("-message"), text(message)});
}

// While a dialog or message box is up, a drop is refused: the dialog's answer,
// or the event a box reports, decides what happens next. Once it closes, the
// refusal's text gives way again to the status it replaced, unless something
// else (a worker's event) has changed the status since.
tcl::Obj Patcher::modal(std::initializer_list<tcl::Obj> command) {
    // Boxes can nest, because Tk handles events while one is up: a timer tick may report a
    // worker's end while an earlier box is still open. Each level therefore starts with no saved
    // status and puts back the outer level's when it ends, by either path.
    std::optional<std::string> outer_refusal = std::exchange(status_before_refusal_, std::nullopt);
    ++open_dialogs_;
    tcl::Obj answer;
    try {
        answer = call(root_, command);
    } catch (...) {
        --open_dialogs_;
        status_before_refusal_ = std::move(outer_refusal);
        throw;
    }
    --open_dialogs_;
    const std::optional<std::string> replaced = std::exchange(status_before_refusal_, std::move(outer_refusal));
    if (replaced && status_.get() == DROP_WHILE_DIALOG) status_.set(*replaced);
    return answer;
}

void Patcher::choose() {
    // The first filter is the one shown: it lists every form the patcher
    // opens, the archives the release is downloaded in too.
    std::vector<tcl::Obj> every_form;
    std::vector<tcl::Obj> archives;
    for (const patch_disc::InputForm& form : patch_disc::input_forms()) {
        every_form.push_back(text(std::string(form.extension)));
        if (form.downloaded_archive) archives.push_back(text(std::string(form.extension)));
    }
    const tcl::Obj filetypes =
        list({list({text("Dreamcast disc image"), list(every_form)}),
              list({text("Downloaded archive"), list(archives)}), list({text("All files"), text("*")})});
    const tcl::Obj chosen = modal({text("tk_getOpenFile"), text("-parent"), text("."), text("-title"),
                                   text("Select the original Duded Ozezo image"), text("-filetypes"), filetypes});
    // Tk answers an empty string when the dialog is cancelled; the current image, its check and
    // the output folder then stay as they were.
    if (Tcl_GetCharLength(chosen.get()) == 0) return;
    take_image(chosen);
}

bool Patcher::drop(const std::vector<tcl::Obj>& files) {
    // The window is going away, and its status already says why it waits.
    if (closing_) return false;
    const char* refusal = nullptr;
    // Tested before busy_, since both can hold at once: poll() shows its boxes before it leaves
    // the busy state.
    if (open_dialogs_ > 0) {
        refusal = DROP_WHILE_DIALOG;  // a dialog's answer would otherwise replace the image under a running check
        // Saved by the first refusal only. A second drop under the same dialog would otherwise
        // save the refusal's own text as the status to return to.
        if (!status_before_refusal_) status_before_refusal_ = status_.get();
    } else if (busy_) {
        refusal = DROP_WHILE_BUSY;
    } else if (files.size() != 1) {
        refusal = DROP_ONE_FILE;
    }
    if (refusal) {
        status_.set(refusal);
        return false;
    }
    take_image(files.front());
    return true;
}

void Patcher::take_image(const tcl::Obj& image) {
    // Tk's dialogs answer with forward slashes on Windows too.
    cue_.set(tcl::native_name(image));
    // Suggests a folder beside the image, replacing whatever was entered before: for
    // /games/disc.gdi it is OUTPUT_FOLDER_NAME inside /games.
    output_.set_path(tcl::to_path(image.get()).parent_path() / OUTPUT_FOLDER_NAME);
    // The old check and its forms are dropped before the new check starts, so that neither can be
    // applied to the new image while it is running or after it fails.
    verified_.reset();
    offer_output_forms({}, {});
    start(Action::check);
}

// The combobox shows labels while the engine works with names, so the default form is looked up by
// name and selected by label; a name that matches nothing leaves the selection empty. With a
// single form the choice stays hidden, but a selected form is still passed on to the patch.
void Patcher::offer_output_forms(std::vector<patch_disc::OutputForm> forms, const std::string& chosen) {
    offered_forms_ = std::move(forms);
    std::vector<tcl::Obj> labels;
    std::string selected;
    for (const patch_disc::OutputForm& form : offered_forms_) {
        labels.push_back(text(form.label));
        if (form.name == chosen) selected = form.label;
    }
    call(root_, {text(output_form_choice_.path), text("configure"), text("-values"), list(labels)});
    output_form_.set(selected);
    call(root_, {text("grid"), text(offered_forms_.size() > 1 ? "configure" : "remove"), text(output_form_frame_)});
}

bool Patcher::offers_output_forms() const {
    // Tk names "grid" as the manager while the frame is on the window and gives an empty string
    // after "grid remove".
    return tcl::eval(root_, "winfo manager " + output_form_frame_) == "grid";
}

// Turns the selected label back into the form's name. The result is empty when nothing is offered,
// as it is for each check that take_image() starts.
std::string Patcher::chosen_output_form() const {
    const std::string label = output_form_.get();
    for (const patch_disc::OutputForm& form : offered_forms_)
        if (form.label == label) return form.name;
    return {};
}

void Patcher::choose_destination() {
    const tcl::Obj folder = modal({text("tk_chooseDirectory"), text("-parent"), text("."), text("-title"),
                                   text("Choose the parent folder for the patched image")});
    if (Tcl_GetCharLength(folder.get()) == 0) return;
    output_.set_path(tcl::to_path(folder.get()) / OUTPUT_FOLDER_NAME);
}

void Patcher::set_busy(bool busy) {
    busy_ = busy;
    browse_.enable(!busy);
    destination_.enable(!busy);
    output_entry_.enable(!busy);
    output_form_choice_.enable(!busy);
    cancel_button_.enable(busy);
    // Patch needs a check of exactly the path now shown. The button is worked out here and not
    // when verified_ changes, so verified_ must be settled before set_busy(false) is called, as
    // poll() does.
    patch_button_.enable(!busy && verified_ && *verified_ == cue_.get());
}

void Patcher::patch() {
    if (core::is_blank(output_.get())) {
        show_box("error", "Choose an output folder", "Enter a new output folder.");
        return;
    }
    start(Action::patch);
}

void Patcher::start(Action action) {
    if (busy_) return;
    // The window's values are read here, on its own thread, because the worker must not call Tcl.
    Work job{action, cue_.get_path(), output_.get_path(), chosen_output_form()};
    // A flag left set by an earlier cancel would stop the new worker too, so it is cleared before
    // the thread starts.
    cancel_.clear();
    set_busy(true);
    status_.set("Checking image…");
    call(root_, {text(bar_.path), text("configure"), text("-value"), text("0")});
    // The previous worker has already put its final event, so this only waits for it to return.
    if (worker_.joinable()) worker_.join();
    // The job is moved into the thread, while the rest is passed by reference and stays owned by
    // this object. The join before this is required: assigning to a std::thread that is still
    // joinable ends the program.
    worker_ = std::thread(work, std::move(job), std::cref(engine_), std::cref(package_), std::ref(events_),
                          std::cref(cancel_));
}

void Patcher::poll() {
    // Returning without a new timer ends the polling for good once the window is gone.
    if (!window_exists()) return;
    while (std::optional<Event> next = events_.take()) {
        if (const auto* progress = std::get_if<event::Progress>(&*next)) {
            status_.set(progress->message);
            call(root_,
                 {text(bar_.path), text("configure"), text("-value"), tcl::Obj(Tcl_NewDoubleObj(progress->percent))});
            // Progress does not end an action. Whatever gets past this point is a final event and
            // leads to set_busy(false).
            continue;
        }
        if (const auto* done = std::get_if<event::Done>(&*next)) {
            if (done->action == Action::check) {
                // The path shown is still the one that was checked: the field is readonly, and
                // while busy the button is disabled and drops are refused.
                verified_ = cue_.get();
                offer_output_forms(done->output_forms, done->output_form);
                status_.set("Correct version: " + done->result + ". Ready to patch.");
            } else {
                // The check and the offered forms are kept, so the same image can be patched
                // again, for instance into another folder or form.
                status_.set("Patch complete: " + done->result);
                if (!closing_) {
                    show_box("info", "Patch complete",
                             "Open this image in Flycast using the included connection instructions:\n\n" +
                                 done->result + "\n\nYour original image was not modified.");
                }
            }
        } else if (const auto* cancelled = std::get_if<event::Cancelled>(&*next)) {
            offer_output_forms({}, {});
            // This applies to a cancelled patch as well as a cancelled check: Patch stays disabled
            // until an image is chosen and checked again. An error below has the same effect.
            verified_.reset();
            status_.set(cancelled->message);
        } else if (const auto* error = std::get_if<event::Error>(&*next)) {
            offer_output_forms({}, {});
            verified_.reset();
            status_.set(error->message);
            if (!closing_) show_box("error", "Unable to patch", error->message);
        }
        // Message boxes are modal, so the controls change only after the user dismissed one.
        set_busy(false);
        if (closing_) {
            tcl::eval(root_, "destroy .");
            return;
        }
    }
    schedule_poll();
}

void Patcher::schedule_poll() {
    // Keeps at most one timer pending, so that a single deletion in the destructor is enough.
    if (timer_) Tcl_DeleteTimerHandler(timer_);
    timer_ = Tcl_CreateTimerHandler(POLL_MS, on_timer, this);
}

void Patcher::on_timer(ClientData data) {
    auto* self = static_cast<Patcher*>(data);
    // A Tcl timer fires once, and its token is spent by then. Clearing it also shows the handler
    // below whether poll() got as far as setting a new one. While poll() has a message box open no
    // timer is pending, so poll() is not entered a second time.
    self->timer_ = nullptr;
    try {
        self->poll();
    } catch (const std::exception& failure) {
        // Reported through Tk's background error handler; the timer keeps running while the window exists.
        Tcl_SetObjResult(self->root_, text(failure.what()).get());
        // Reads its message from the interpreter's result, which therefore has to be set first.
        // The exception stops here because it must not pass through Tcl's C code, which called
        // this function.
        Tcl_BackgroundException(self->root_, TCL_ERROR);
        if (!self->timer_ && self->window_exists()) self->schedule_poll();
    }
}

void Patcher::close() {
    if (busy_) {
        // The window stays up until poll() gets the worker's final event and destroys it.
        // Meanwhile this flag suppresses the closing message boxes, which would hold the window
        // open, and makes drop() refuse files.
        closing_ = true;
        cancel_.set();
        status_.set("Cancelling and cleaning up…");
        return;
    }
    tcl::eval(root_, "destroy .");
}

void Patcher::instructions() {
    // The counter gives each window a new name, so several can be open at once; Tk rejects a path
    // name already in use.
    const std::string window = "." + prefix_ + "_instructions" + std::to_string(++instruction_windows_);
    const std::string text_area = window + ".text";
    const std::string scroll = window + ".scroll";
    call(root_, {text("toplevel"), text(window)});
    call(root_, {text("wm"), text("title"), text(window), text("Duded Ozezo connection instructions")});
    call(root_, {text("text"), text(text_area), text("-width"), text("84"), text("-height"), text("30"), text("-wrap"),
                 text("word"), text("-padx"), distance(root_, 12), text("-pady"), distance(root_, 12),
                 text("-yscrollcommand"), list({text(scroll), text("set")})});
    call(root_, {text("ttk::scrollbar"), text(scroll), text("-orient"), text("vertical"), text("-command"),
                 list({text(text_area), text("yview")})});
    call(root_, {text("grid"), text(text_area), text("-row"), text("0"), text("-column"), text("0"), text("-sticky"),
                 text("nsew")});
    call(root_, {text("grid"), text(scroll), text("-row"), text("0"), text("-column"), text("1"), text("-sticky"),
                 text("ns")});
    call(root_, {text("grid"), text("rowconfigure"), text(window), text("0"), text("-weight"), text("1")});
    call(root_, {text("grid"), text("columnconfigure"), text(window), text("0"), text("-weight"), text("1")});
    try {
        fill_instructions(text_area);
    } catch (...) {
        // An empty instructions window would only confuse; the caller reports the failure.
        Tcl_Eval(root_, ("destroy " + window).c_str());
        // Tcl_Eval signals failure by its return value, not by an exception, so a failed destroy
        // cannot replace the error passed on here.
        throw;
    }
}

void Patcher::fill_instructions(const std::string& text_area) {
    const std::string instructions = unix_lines(core::read_connection_text(package_));
    call(root_, {text(text_area), text("insert"), text("1.0"), text(instructions)});
    // Comes after the insertion because a disabled text widget ignores inserts, from the program
    // as well as from the user.
    call(root_, {text(text_area), text("configure"), text("-state"), text("disabled")});
}

}  // namespace patcher_gui
