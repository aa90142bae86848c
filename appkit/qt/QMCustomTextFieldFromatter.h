// A length limit for text fields: an edit whose result would be longer than
// the limit (in UTF-16 units) is refused whole, so a paste that does not fit
// leaves the field as it was. Attach it with QLineEdit::setValidator.
#pragma once

#include <QValidator>
#include <limits>

namespace qm {

class QMCustomTextFieldFromatter : public QValidator
{
    Q_OBJECT
public:
    // No limit (2147483647).
    explicit QMCustomTextFieldFromatter(QObject *parent = nullptr);

    void setMaximumLength(int length) { maxLength_ = length; }
    int maximumLength() const { return maxLength_; }

    // Whether the text an edit proposes is within the limit.
    bool isPartialStringValid(const QString &proposed) const { return proposed.size() <= maxLength_; }

    State validate(QString &input, int &pos) const override;

private:
    int maxLength_ = std::numeric_limits<int>::max();
};

} // namespace qm
