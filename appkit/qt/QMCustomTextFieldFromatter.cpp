#include "appkit/qt/QMCustomTextFieldFromatter.h"

namespace qm {

QMCustomTextFieldFromatter::QMCustomTextFieldFromatter(QObject *parent)
    : QValidator(parent)
{
}

QValidator::State QMCustomTextFieldFromatter::validate(QString &input, int &) const
{
    return isPartialStringValid(input) ? Acceptable : Invalid;
}

} // namespace qm
