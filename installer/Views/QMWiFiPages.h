// Small layout helpers shared by the Wi-Fi road's pages.
#pragma once

#include <QString>

class QBoxLayout;
class QLabel;
class QLineEdit;
class QWidget;

namespace installer {

// The localised text of a source string.
QString localizedText(const char *key);
// A centred, wrapping label with a larger font.
QLabel *titleLabel(const char *key, QWidget *parent);
// The bottom row: stretch, then the given buttons.
void addButtonRow(QBoxLayout *page, QWidget *left, QWidget *right);

// The frame colour of a focused field and of the other.
inline constexpr const char *kFocusedFrame = "#69A2EE";
inline constexpr const char *kPlainFrame = "#D3D3D3";
void setFrameColour(QWidget *frame, const char *colour);

// A white frame with a plain border around a text field; setFrameColour
// turns its border to the focus colour and back.
QWidget *fieldFrame(const char *name, QWidget *field, QWidget *parent);

// The network fields' rules, shared by the pages where a network is chosen:
// an edit that would make the field longer than `maximum` characters is
// refused whole (a paste that does not fit leaves the field as it was).
void refuseLongerThan(QLineEdit *field, int maximum);
// After a password edit: a text the password rule accepts stays and becomes
// lastPwd; any other returns the field to lastPwd. True when it stayed.
bool keepValidPassword(QLineEdit *field, QString &lastPwd);

} // namespace installer
