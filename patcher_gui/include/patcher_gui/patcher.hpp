// The patcher's main window: choose an image, watch its check, choose an output
// folder, patch, cancel, and open the connection instructions. Every check or
// patch runs on a new worker thread that reports only through `events`.
#pragma once

#include <tcl.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/cancel.hpp"
#include "core/release_identity.hpp"
#include "patch_disc/patch_disc.hpp"
#include "patcher_gui/event_queue.hpp"
#include "patcher_gui/file_drop.hpp"
#include "patcher_gui/tcl.hpp"

namespace patcher_gui {

// What a check found: the product, and the forms a patch of the image can be
// written in with the one written unless the player chooses another.
struct Checked {
    std::string product;
    std::vector<patch_disc::OutputForm> output_forms;
    std::string output_form;
};

// The two engine calls a worker makes. A patch returns the new image's path;
// its output form is one a check offered, or empty for the image's own.
struct Engine {
    std::function<Checked(const std::filesystem::path& image, const std::filesystem::path& package,
                          const core::Progress&, const core::CancelFlag*)>
        check;
    std::function<std::filesystem::path(const std::filesystem::path& image, const std::filesystem::path& output,
                                        const std::string& output_form, const std::filesystem::path& package,
                                        const core::Progress&, const core::CancelFlag*)>
        patch;
};
// patch_disc's engine, for the release that `identity` names.
Engine default_engine(const core::ReleaseIdentity& identity);

inline constexpr const char* WINDOW_TITLE = "Duded Ozezo — Tavrin Playtest Patcher";
inline constexpr const char* INITIAL_STATUS = "Choose the extracted English Final CDI or DCHQ Final English GDI.";
// Why a drop onto the window changed nothing.
inline constexpr const char* DROP_WHILE_BUSY = "Wait until the current check or patch ends, then drop the image again.";
inline constexpr const char* DROP_WHILE_DIALOG = "Close the open dialog, then drop the image again.";
inline constexpr const char* DROP_ONE_FILE = "Drop one image at a time.";
inline constexpr const char* OUTPUT_FOLDER_NAME = "Tavrin-DudedOzezo-patched";
inline constexpr const char* OUTPUT_FORM_LABEL = "Write as";
inline constexpr int POLL_MS = 50;

// A Tk widget by its path name, with the ttk state switches the window needs.
struct Widget {
    Tcl_Interp* interp = nullptr;
    std::string path;

    void enable(bool enabled) const;
    bool in_state(const std::string& state) const;
};

// A global Tcl variable bound to a widget.
struct TextVariable {
    Tcl_Interp* interp = nullptr;
    std::string name;

    void set(std::string_view utf8) const;
    void set(const tcl::Obj& value) const;
    // Shows `path` in the system's own form (backslashes on Windows).
    void set_path(const std::filesystem::path& path) const;
    std::string get() const;
    std::filesystem::path get_path() const;
};

class Patcher {
public:
    // Builds the window's content in the main window of `root`. The package folder
    // is `package` when given, else the folder that holds the running program.
    Patcher(Tcl_Interp* root, const std::filesystem::path& package, Engine engine);
    // Joins the last worker; one still mid-action is cancelled first, since nothing can show its outcome.
    ~Patcher();
    Patcher(const Patcher&) = delete;
    Patcher& operator=(const Patcher&) = delete;

    void choose();
    // Files dropped onto the window: one is taken as if chosen in the file
    // dialog; otherwise the status says why nothing changed. Returns whether it was taken.
    bool drop(const std::vector<tcl::Obj>& files);
    void choose_destination();
    void set_busy(bool busy);
    void patch();
    void start(Action action);
    void poll();
    void close();
    // Opens another connection-instructions window; a failure to fill it removes it and propagates.
    void instructions();

    const std::filesystem::path& package() const { return package_; }
    bool busy() const { return busy_; }
    bool closing() const { return closing_; }
    const std::optional<std::string>& verified() const { return verified_; }
    // Why the window takes no dropped files, when it takes none; the window works without them.
    const std::optional<std::string>& drop_failure() const { return drop_failure_; }
    const TextVariable& cue() const { return cue_; }
    const TextVariable& output() const { return output_; }
    // The output form offered, by its label; shown only when a check offered more than one.
    const TextVariable& output_form() const { return output_form_; }
    const TextVariable& status() const { return status_; }
    const Widget& browse() const { return browse_; }
    const Widget& output_entry() const { return output_entry_; }
    const Widget& destination() const { return destination_; }
    const Widget& output_form_choice() const { return output_form_choice_; }
    // Whether the choice of output form is on the window now.
    bool offers_output_forms() const;
    const Widget& bar() const { return bar_; }
    const Widget& cancel_button() const { return cancel_button_; }
    const Widget& patch_button() const { return patch_button_; }
    // The "Connection instructions" button.
    const Widget& instructions_button() const { return instructions_button_; }

private:
    void build();
    void take_image(const tcl::Obj& image);
    // Offers `forms` with `chosen` selected; none or one hides the choice.
    void offer_output_forms(std::vector<patch_disc::OutputForm> forms, const std::string& chosen);
    // The name of the output form the player left selected, or empty when none is offered.
    std::string chosen_output_form() const;
    void command(const std::string& name, std::function<void()> action, std::string& full_name);
    void schedule_poll();
    static void on_timer(ClientData data);
    void show_box(const char* icon, const std::string& title, const std::string& message);
    tcl::Obj modal(std::initializer_list<tcl::Obj> command);
    void fill_instructions(const std::string& text_widget);
    bool window_exists() const;

    Tcl_Interp* root_;
    std::filesystem::path package_;
    EventQueue events_;
    core::CancelFlag cancel_;
    bool busy_ = false;
    bool closing_ = false;
    int open_dialogs_ = 0;  // modal dialogs and message boxes up now; one may open over another
    // The status that a drop refused during the innermost open dialog replaced.
    std::optional<std::string> status_before_refusal_;
    std::optional<std::string> verified_;
    std::optional<std::string> drop_failure_;
    TextVariable cue_;
    TextVariable output_;
    TextVariable output_form_;
    std::vector<patch_disc::OutputForm> offered_forms_;
    TextVariable status_;
    Widget browse_;
    Widget output_entry_;
    Widget destination_;
    Widget output_form_choice_;
    std::string output_form_frame_;  // holds the choice and its label
    Widget bar_;
    Widget cancel_button_;
    Widget patch_button_;
    Widget instructions_button_;

    Engine engine_;
    std::string prefix_;  // makes this window's Tcl names unique in the interpreter
    std::vector<Tcl_Command> commands_;
    Tcl_TimerToken timer_ = nullptr;
    int instruction_windows_ = 0;
    std::unique_ptr<FileDrop> file_drop_;  // null when the window takes no drops
    std::thread worker_;
};

}  // namespace patcher_gui
