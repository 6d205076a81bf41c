// texenc: encodes plain RGBA8 pixels into GX texel data for test fixtures (see texenc.h).
#include <cstdio>
#include <string>

#include "tools/texenc/texenc.h"

int main(int argc, char** argv) {
  std::string err;
  const int code = zarn::texenc::run(argc, argv, &err);
  if (!err.empty()) std::fputs(err.c_str(), stderr);
  return code;
}
