#pragma once

#include <QString>

namespace common {

// Product configuration: the values the maker may change without touching the logic.
namespace product {

inline const QString kName = QStringLiteral("Scrivolt");
inline const QString kOrganisation = QStringLiteral("Marrowick");
inline const QString kSupportEmail = QStringLiteral("support@scrivolt.example");
inline const QString kOfficeDownloadPage = QStringLiteral("https://www.libreoffice.org/download/");
inline const QString kHomePage = QStringLiteral("https://scrivolt.example/");
// Key that scrambles the recorded sample list in the settings store.
inline const QString kSampleListKey = QStringLiteral("quillfen");

} // namespace product

} // namespace common
