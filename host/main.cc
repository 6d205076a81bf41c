// tamblin: the native PC port of the game. Sets the identity that names the user folder and
// hands over to the runtime main.
#include "host/runtime_main.h"
#include "runtime/user/user.h"

int main(int argc, char** argv) {
  zarn_set_user_identity("Tamblin PC", "Tamblin");
  zarn::HostRecord host{"Tamblin!", nullptr};
  return zarn::runtime_main(argc, argv, &host);
}
