# Drops one file onto the patcher's window running on the same display, as
# tkdnd delivers a drop, and waits until the window has checked it.
#   wish drop.tcl FILE
lassign $argv file
wm withdraw .
proc fail {message} {puts stderr $message; exit 1}
proc wait_for {what condition} {
    set deadline [expr {[clock milliseconds] + 60000}]
    while {![uplevel #0 [list expr $condition]]} {
        if {[clock milliseconds] > $deadline} {fail "$what did not happen within a minute"}
        after 100
    }
}
proc others {} {lsearch -all -inline -not -exact [winfo interps] [tk appname]}
wait_for "the patcher's start" {[llength [others]]}
set patcher [lindex [others] 0]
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
set action [send $patcher [list apply {{widget files} {
    uplevel #0 [string map [list %D [list $files]] [bind $widget <<Drop:DND_Files>>]]
}} $status [list $file]]]
if {$action ne "copy"} {fail "the drop was refused: $action"}
set variable [send $patcher [list $status cget -textvariable]]
wait_for "the dropped file's check" {![string match "Check*" [send $patcher [list set $variable]]]}
exit 0
