// The WPS pages: they only instruct (what to press on the printer and the
// router) and at the end ask whether the printer shows success. Nothing is
// sent to the printer on these pages.
#pragma once

#include "appkit/qt/QMHoverView.h"
#include "appkit/qt/QMView.h"
#include "lanyard/Views/QMPages.h"

namespace lanyard {

// A page with two option tiles, the first chosen on awaking.
class QMWPSChoicePage : public qm::QMView
{
    Q_OBJECT
public:
    QMWPSChoicePage(
        const char *title, const char *first, const char *second, const char *firstLog, const char *secondLog);
    void selectDone(qm::QMHoverView *tile);

    qm::QMHoverView *firstTile;
    qm::QMHoverView *secondTile;
    qm::QMDefaultStyleBtn *nextBtn;
    qm::QMButton *previous;

protected:
    std::function<void()> onNext;

private:
    const char *firstLog_;
    const char *secondLog_;
};

class QMSetWPSMethodView : public QMWPSChoicePage
{
    Q_OBJECT
public:
    QMSetWPSMethodView();
};

class QMSelectPBCModelView : public QMWPSChoicePage
{
    Q_OBJECT
public:
    QMSelectPBCModelView();
};

// Instructions and a Next that leads to a result page.
class QMWPSInstructionPage : public qm::QMView
{
    Q_OBJECT
public:
    QMWPSInstructionPage(const char *title, std::initializer_list<const char *> steps);
    qm::QMDefaultStyleBtn *nextBtn;
    qm::QMButton *previous;

protected:
    std::function<void()> onNext;
};

class QMUseWPSSetWifiView : public QMWPSInstructionPage
{
    Q_OBJECT
public:
    QMUseWPSSetWifiView();
};

class QMPrinterScreenWPSPBCView : public QMWPSInstructionPage
{
    Q_OBJECT
public:
    QMPrinterScreenWPSPBCView();
};

class QMSetPINConfigView : public QMWPSInstructionPage
{
    Q_OBJECT
public:
    QMSetPINConfigView();
};

// Success or failure as the user sees it on the printer; Finish ends the tool.
class QMWPSResultPage : public qm::QMView
{
    Q_OBJECT
public:
    QMWPSResultPage(const char *question, const char *success, const char *failure, bool logChoices);
    void selectDone(qm::QMHoverView *tile);
    void addPrinterNow();
    void finish();

    qm::QMHoverView *successView;
    qm::QMHoverView *failedView;
    qm::QMButton *finishBtn;
    qm::QMButton *addPrinter;
    qm::QMButton *previous;
    bool isSelectFlag = false;

private:
    bool logChoices_;
};

class QMConfigStateInfoView : public QMWPSResultPage
{
    Q_OBJECT
public:
    QMConfigStateInfoView();
};

class QMWpsLinkStateView : public QMWPSResultPage
{
    Q_OBJECT
public:
    QMWpsLinkStateView();
};

} // namespace lanyard
