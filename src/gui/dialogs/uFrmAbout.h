// The about box: name, version, the maker's web site and support address as links, copyright, privacy policy.
#pragma once

#include <QColor>
#include <QDialog>
#include <QLabel>
#include <QString>

#include <functional>

class TfrmAbout : public QDialog
{
public:
    static void ShowAbout(QWidget* AOwner);

    explicit TfrmAbout(QWidget* AOwner);

    void DoOpenSite();
    void DoOpenMail();
    void DoPrivacy();
    void DoOK();

private:
    // Opens AUrl with the desktop's default handler; a refusal is reported in a warning box.
    void OpenUrl(const QString& AUrl);

    QLabel* FImg = nullptr;
    QLabel* FLnkSite = nullptr;
    QLabel* FLnkMail = nullptr;
};

// A label that looks and acts like a link: AColor, underlined, the pointing hand, AOnClick on a left click.
QLabel* MakeLink(QWidget* AParent, int ALeft, int ATop, int AWidth, const QString& ACaption, const QColor& AColor,
                 std::function<void()> AOnClick);
