// strerror: one text per error number of errno.h.
#include <errno.h>
#include <string.h>

namespace {

struct ErrorText {
    int number;
    const char *text;
};

// Rows are matched by their number field, not by position, so gaps such as 3 and 4 need no filler.
const ErrorText error_texts[] = {
    {0, "No error"},
    {EPERM, "Operation not permitted"},
    {ENOENT, "No such file or directory"},
    {EIO, "Input/output error"},
    {EBADF, "Bad file descriptor"},
    {ENOMEM, "Out of memory"},
    {EACCES, "Permission denied"},
    {EFAULT, "Bad address"},
    {EBUSY, "Resource busy"},
    {EEXIST, "File exists"},
    {EINVAL, "Invalid argument"},
    {ENOSPC, "No space left on device"},
    {EDOM, "Argument out of domain"},
    {ERANGE, "Result not representable"},
    {ENOSYS, "Function not implemented"},
    {EOVERFLOW, "Value too large for data type"},
    {EILSEQ, "Illegal byte sequence"},
};

}  // namespace

// The cast only fits the C signature: callers get a string literal, which they must neither write
// to nor free.
extern "C" char *strerror(int error) {
    for (const ErrorText &entry : error_texts)
        if (entry.number == error) return (char *)entry.text;
    // Numbers without a row, negative ones included, end here, so the result is never null.
    return (char *)"Unknown error";
}
