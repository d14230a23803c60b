#!/bin/sh
# Starts the stand-in of the same name as this link, from $BRINDLEMOOR_WRAPPED_DIR, as a child
# and waits for it instead of exec'ing it: the shape of the `cargo run -q -p` fallback, where the
# process the client started is not the program. Its own pid goes to
# $BRINDLEMOOR_STANDIN_RECORD_DIR/wrapper-NAME-PID.pid.
name=$(basename "$0")
if [ -n "$BRINDLEMOOR_STANDIN_RECORD_DIR" ]; then
    echo $$ > "$BRINDLEMOOR_STANDIN_RECORD_DIR/wrapper-$name-$$.pid"
fi
"$BRINDLEMOOR_WRAPPED_DIR/$name" "$@"
status=$?
exit "$status"
