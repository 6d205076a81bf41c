/*
 * Holds one process-wide configuration record together with the strings its pointers refer to.
 * set_config replaces the whole record, so a backend stored by set_backend_in_use lasts only until
 * the next set_config.
 */
#include "platform/base/config.h"

namespace corvane {
namespace {

ConfigCopy& storage() {
  static ConfigCopy copy = [] {
    ConfigCopy c;
    c.app_name = "Corvane";
    c.record.app_name = c.app_name.c_str();
    c.record.msaa_samples = 1;
    c.record.max_anisotropy = 16;
    return c;
  }();
  return copy;
}

}  // namespace

void set_config(const CorvaneConfig& config) {
  ConfigCopy& c = storage();
  c.record = config;
  c.app_name = config.app_name ? config.app_name : "Corvane";
  c.config_dir = config.config_dir ? config.config_dir : "";
  c.cache_dir = config.cache_dir ? config.cache_dir : "";
  c.resource_dir = config.resource_dir ? config.resource_dir : "";
  // Taken only after the assignments above, which may move a string's buffer; until here the
  // record holds the caller's pointers. A null folder ends up as "".
  c.record.app_name = c.app_name.c_str();
  c.record.config_dir = c.config_dir.c_str();
  c.record.cache_dir = c.cache_dir.c_str();
  c.record.resource_dir = c.resource_dir.c_str();
  if (c.record.msaa_samples == 0) c.record.msaa_samples = 1;
  if (c.record.max_anisotropy == 0) c.record.max_anisotropy = 16;
}

const ConfigCopy& config() { return storage(); }

void set_backend_in_use(uint32_t backend) { storage().record.backend = backend; }

}  // namespace corvane
