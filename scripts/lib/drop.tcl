# Drops one file onto the patcher's window running on the same display, as
# tkdnd delivers a drop, and waits until the window has checked it.
#   wish drop.tcl FILE
lassign $argv file
source [file join [file dirname [info script]] window_probe.tcl]
set patcher [patcher_interp]
# The window's status line, found among all its widgets; it takes drops like every other.
set status [send $patcher {
    set pending .
    while {[llength $pending]} {
        set pending [lassign $pending widget]
        if {[string match *status $widget]} {return $widget}
        lappend pending {*}[winfo children $widget]
    }
}]
if {$status eq ""} {fail "the patcher's window has no status line"}
set action [drop_onto $patcher $status [list $file]]
if {$action ne "copy"} {fail "the drop was refused: $action"}
set variable [send $patcher [list $status cget -textvariable]]
wait_for "the dropped file's check" {![string match "Check*" [send $patcher [list set $variable]]]}
exit 0
