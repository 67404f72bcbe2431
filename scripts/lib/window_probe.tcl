# What a wish script needs to reach into the patcher's window running on the
# same display, through Tk's send: sourced by drop.tcl and the package test.
wm withdraw .

proc fail {message} {
    puts stderr $message
    exit 1
}

# Waits up to a minute for `condition` (an expression) to hold.
proc wait_for {what condition} {
    set deadline [expr {[clock milliseconds] + 60000}]
    while {![uplevel #0 [list expr $condition]]} {
        if {[clock milliseconds] > $deadline} {fail "$what did not happen within a minute"}
        after 100
    }
}

proc other_interps {} {
    lsearch -all -inline -not -exact [winfo interps] [tk appname]
}

# The name under which the patcher answers send, once it has started.
proc patcher_interp {} {
    wait_for "the patcher's start" {[llength [other_interps]]}
    return [lindex [other_interps] 0]
}

# Drops `files` onto `widget` of the patcher as tkdnd delivers a drop, through
# the widget's own binding; returns the action the window answered with.
proc drop_onto {patcher widget files} {
    send $patcher [list apply {{widget files} {
        uplevel #0 [string map [list %D [list $files]] [bind $widget <<Drop:DND_Files>>]]
    }} $widget $files]
}
