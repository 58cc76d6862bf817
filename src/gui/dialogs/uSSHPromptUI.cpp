#include "gui/dialogs/uSSHPromptUI.h"

#include "core/base/uStrings.h"
#include "gui/kit/uUI.h"

bool UIAskSSHPrompt(QWidget* AParent, const TSSHPrompt& APrompt, std::string& AAnswer)
{
    // Server texts are UTF-8 by the protocol; the title and the explanation are optional.
    QString caption = APrompt.Name.empty() ? UIStr(SPromptCaption) : QString::fromStdString(APrompt.Name);
    QString text = QString::fromStdString(APrompt.Text);
    if (!APrompt.Instruction.empty())
        text = QString::fromStdString(APrompt.Instruction) + QLatin1Char('\n') + text;
    QString value;
    if (!UIInputQuery(AParent, caption, text, value, !APrompt.Echo))
        return false;
    AAnswer = value.toStdString();
    return true;
}
