// The Wi-Fi tool's window and its pages: every page is made once, with the
// window, and reused; pages find the pages they lead to here. Also the few
// looks the pages share (red Back and Finish buttons, the add-printer check
// button, text-field frames).
#pragma once

#include <QLabel>
#include <QString>
#include <memory>

#include "appkit/qt/QMBaseBtn.h"
#include "appkit/qt/QMButton.h"
#include "appkit/qt/QMWindow.h"

namespace lanyard {

class QMStartView;
class QMUnconnectView;
class QMWiFiListView;
class QMNetworkWithManualAddition;
class QMInstallingView;
class QMCompleteView;
class QMFailedView;
class QMConfigFailedView;
class QMSetWPSMethodView;
class QMUseWPSSetWifiView;
class QMSelectPBCModelView;
class QMPrinterScreenWPSPBCView;
class QMSetPINConfigView;
class QMConfigStateInfoView;
class QMWpsLinkStateView;

// The main window: its close button (the window's close hook) follows
// closeEnable of the manager.
class QMLanyardWindow : public qm::QMWindow
{
public:
    QMLanyardWindow();
    // The close policy (closeApplication): 0 asks, 1 quits, 2 ignores.
    void closeApplication();
};

struct QMPages
{
    // Makes the window and every page; the start page is shown.
    QMPages();
    ~QMPages();

    std::unique_ptr<QMLanyardWindow> window;
    std::shared_ptr<QMStartView> start;
    std::shared_ptr<QMUnconnectView> unconnect;
    std::shared_ptr<QMWiFiListView> wifiList;
    std::shared_ptr<QMNetworkWithManualAddition> manual;
    std::shared_ptr<QMInstallingView> installing;
    std::shared_ptr<QMCompleteView> complete;
    std::shared_ptr<QMFailedView> failed;
    std::shared_ptr<QMConfigFailedView> configFailed;
    std::shared_ptr<QMSetWPSMethodView> wpsMethod;
    std::shared_ptr<QMUseWPSSetWifiView> wpsButton;
    std::shared_ptr<QMSelectPBCModelView> wpsMenu;
    std::shared_ptr<QMPrinterScreenWPSPBCView> wpsPBC;
    std::shared_ptr<QMSetPINConfigView> wpsPIN;
    std::shared_ptr<QMConfigStateInfoView> wpsLightResult;
    std::shared_ptr<QMWpsLinkStateView> wpsLinkResult;
};

// The pages of the running window (set by QMPages while it lives).
QMPages &pages();

// Looks shared by the pages.
QString qtext(const char *key); // the tool's text as a QString
QLabel *titleLabel(const QString &text, QWidget *parent);
QLabel *bodyLabel(const QString &text, QWidget *parent);
qm::QMButton *redFillButton(const QString &title, QWidget *parent); // Finish
qm::QMButton *redBorderButton(const QString &title, QWidget *parent); // Back
qm::QMDefaultStyleBtn *nextButton(const QString &title, QWidget *parent); // Next
// White title on 0x80B5FF (refresh and print buttons); `hover` when valid.
void blueFill(qm::QMButton *button, const QColor &hover = {});
// The add-printer and show-password check buttons: image left of the title.
qm::QMButton *checkButton(const QString &title, QWidget *parent);
void setChecked(qm::QMButton *button, bool on); // image "icon_selected 1" or "Rectangle 394"
// A text field's frame: white, 1-point border, corner radius 4.
void styleFrame(QWidget *frame, const QColor &border);

inline const QColor kFrameBorder {0xD3, 0xD3, 0xD3};
inline const QColor kFrameFocus {0x69, 0xA2, 0xEE};

} // namespace lanyard
