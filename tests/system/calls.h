#pragma once

/* Makes the libc calls that `action` names ("open,/tmp/file", see calls.c) from the object that
 * this function is in, and prints "= " and the outcome: "ok", an errno name or an exit status. */
void perform(char* action);
