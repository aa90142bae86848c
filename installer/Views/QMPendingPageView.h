// A plain page standing where a page of the installer is still to come: it
// names that page and leads back.
#pragma once

#include <QLabel>

#include "appkit/qt/QMBaseBtn.h"
#include "appkit/qt/QMView.h"

namespace installer::views {

class QMPendingPageView : public qm::QMView
{
    Q_OBJECT
public:
    // pageName: the localisation key of the page's name.
    explicit QMPendingPageView(std::string pageName);

    const std::string &pageName() const { return pageName_; }
    QLabel *messageLabel() const { return message_; }
    qm::QMPreviousStyleBtn *backBtn() const { return back_; }
    QString description() const override;

private:
    std::string pageName_;
    QLabel *message_;
    qm::QMPreviousStyleBtn *back_;
};

} // namespace installer::views
