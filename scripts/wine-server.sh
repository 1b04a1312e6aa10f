# Sourced by the scripts that run the Windows build under Wine, once
# WINEPREFIX is set and the script is inside its own network namespace.
#
# Wine's sockets live in the network namespace of the prefix's wineserver,
# not of the program that asks for them: a server of the same prefix left
# running from outside (an earlier run, a `wine` started by hand) would make
# this run bind 127.0.0.1:47322 where every other run binds it. So the
# prefix's server is ended first, and the next Wine start makes this run's
# own here.
wine_own_server() {
  wineserver -k >/dev/null 2>&1 || true
  # -k asks it to go; -w returns once it has.
  wineserver -w >/dev/null 2>&1 || true
}
