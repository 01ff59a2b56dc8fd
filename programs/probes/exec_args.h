/*
 * The argument vector probe_exec hands its child through exec, and that
 * the child must find word for word: an empty word, blanks, a word longer
 * than any small fixed buffer, and the child's own id before the exec
 * (filled in at run time), which exec must keep.
 */
#ifndef EXEC_ARGS_H
#define EXEC_ARGS_H

#define EXEC_CHILD_NAME "probe_exec_child"
#define EXEC_TID_INDEX 1  /* argv[1]: the id the child had before the exec */
/* The child's status when all was as sent; not 0, so that a lost status shows. */
#define EXEC_CHILD_STATUS 40

static const char *const exec_words[] = {
    EXEC_CHILD_NAME,
    "",   /* the id, at EXEC_TID_INDEX */
    "",
    "two words",
    "a word of forty-four bytes, longer than most",
    "x",
};
#define EXEC_WORD_COUNT (int(sizeof exec_words / sizeof exec_words[0]))

#endif
