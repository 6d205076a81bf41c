// a x b + c computed as written, in this library's translation unit: the contraction test
// checks that the flags this library is built with never fuse it into one rounding.
#pragma once

namespace zarn::fpu {
double unfused_multiply_add(double a, double b, double c);
}
