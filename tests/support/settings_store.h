#pragma once

#include <QSettings>

// The program's own settings store, for tests that read or plant values behind its back.
QSettings settingsStore();
