#include <version>
#if !defined(_LIBCPP_VERSION)
#error not libc++
#endif
