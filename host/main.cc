// tamblin: the native PC port of the game. Sets the identity that names the user folder and
// hands over to the runtime main. (The memory card's default size, 16 Mbit, is the card state's
// own start value.)
#include "host/runtime_main.h"
#include "runtime/user/user.h"

namespace {

constexpr zarn::platform::LaunchInfo kLaunch{"Tamblin!", nullptr};

}  // namespace

int main(int argc, char** argv) {
  zarn_set_user_identity("Tamblin PC", "Tamblin");
  return zarn::runtime_main(argc, argv, &kLaunch);
}
