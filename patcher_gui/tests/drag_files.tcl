# Plays a file manager for the tests: drags files from a window of its own to a
# point of the screen and drops them there through XDND, as a real drag with
# the mouse does. Runs under wish:
#   wish drag_files.tcl TKDND_FOLDER X Y URI...
# Ends with status 0 once the drop is done, 1 when the point refused the drag
# or nothing happened within 30 seconds.
lassign $argv tkdnd x y
set uris [lrange $argv 3 end]
apply {{dir} {source [file join $dir pkgIndex.tcl]}} $tkdnd
package require tkdnd

# Away from the target, in the screen's bottom right corner.
wm geometry . 60x60-0-0
label .source -text files
pack .source -fill both -expand 1
update

tkdnd::drag_source register .source DND_Files
# A proc: tkdnd replaces %-sequences in binding scripts, and URIs have them.
proc offer {} {list copy DND_Files $::uris}
bind .source <<DragInitCmd>> offer

after 30000 {puts stderr "the drag did not end within 30 seconds"; exit 1}

# The pointer reaches the target; the button is released only once the target
# has said that it takes the drop, as a user lets go over a window that shows
# it accepts.
proc arrive {} {
    event generate .source <Motion> -rootx $::x -rooty $::y -x 0 -y 0 -state 256
    after 50 release_when_accepted
}
proc release_when_accepted {} {
    if {$::tkdnd::xdnd::_dodragdrop_drop_target_accepts_drop} {
        event generate .source <ButtonRelease-1> -rootx $::x -rooty $::y -x 0 -y 0
    } else {
        after 50 release_when_accepted
    }
}

after idle {
    set x0 [winfo rootx .source]
    set y0 [winfo rooty .source]
    event generate .source <ButtonPress-1> -x 5 -y 5 -rootx [expr {$x0 + 5}] -rooty [expr {$y0 + 5}]
    after 100 arrive
    # Starts the drag, which returns once the target has finished with the drop.
    event generate .source <B1-Motion> -state 256 -x 20 -y 20 -rootx [expr {$x0 + 20}] -rooty [expr {$y0 + 20}]
    exit 0
}
