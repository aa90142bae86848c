// Small layout helpers shared by the Wi-Fi road's pages.
#pragma once

#include <QString>

class QBoxLayout;
class QLabel;
class QWidget;

namespace installer {

// The localised text of a source string.
QString localizedText(const char *key);
// A centred, wrapping label with a larger font.
QLabel *titleLabel(const char *key, QWidget *parent);
// The bottom row: stretch, then the given buttons.
void addButtonRow(QBoxLayout *page, QWidget *left, QWidget *right);

} // namespace installer
