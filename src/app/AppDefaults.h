#pragma once

#include "platform/UserDefaults.h"

#include <memory>
#include <string>
#include <vector>

namespace brivane::app {

// The program's settings store: $XDG_CONFIG_HOME/<storage folder>/defaults.json, written through the
// private file writer. Opened on first use. The model and every text lookup share this one store.
std::shared_ptr<platform::UserDefaults> standardUserDefaults();

// Puts another store in place of the standard one (tests, which keep their settings in a temporary
// folder). Lookups made afterwards read the new store.
void setStandardUserDefaults(std::shared_ptr<platform::UserDefaults> defaults);

// A store at `file` that writes through the private file writer, creating the folder owner-only first.
std::shared_ptr<platform::UserDefaults> openUserDefaults(const platform::FileUrl& file);

// The system's preferred languages, read from the environment once per run.
const std::vector<std::string>& systemPreferredLanguages();

} // namespace brivane::app
