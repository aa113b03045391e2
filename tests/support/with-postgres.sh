#!/bin/sh
# Runs a test command against a throw-away PostgreSQL cluster of its own (pg_virtualenv puts
# its address and credentials into the PG* variables). Without a server binary the command
# runs with TARSEL_NO_POSTGRES set, and the test skips what needs the server.
set -eu
if ! command -v pg_virtualenv >/dev/null 2>&1 || ! ls /usr/lib/postgresql/*/bin/postgres >/dev/null 2>&1; then
    TARSEL_NO_POSTGRES=1 exec "$@"
fi
# A port of its own: several test runs may start clusters at the same time.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
exec pg_virtualenv -t -c "-p $port" "$@"
