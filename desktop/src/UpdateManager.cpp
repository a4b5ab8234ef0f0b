#include "UpdateManager.h"

bool UpdateManager::LoadUpdateConfig(const std::string&) { return false; }

bool UpdateManager::CompareVersion() { return false; }
