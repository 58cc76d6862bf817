// The input box that asks the user a keyboard-interactive question (a one-time code) for the SSH job that waits
// for it. The window's timer calls it when a poll reports PromptPending and hands the result to AnswerPrompt.
#pragma once

#include "core/openssh/uSSHAuthMethods.h"

#include <string>

class QWidget;

// Shows the server's question in the single-line input box, hidden while typed unless the server allows
// echo. True with the answer; false when the user cancelled. The answer is never logged.
bool UIAskSSHPrompt(QWidget* AParent, const TSSHPrompt& APrompt, std::string& AAnswer);
