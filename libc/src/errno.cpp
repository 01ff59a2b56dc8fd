// errno: one for the whole task.
#include <errno.h>

extern "C" {
int errno;
}
