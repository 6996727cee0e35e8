// Help on a desktop without a web browser: each link says where its page is instead of
// doing nothing.
#include "ui/kit/ZuiDeployment.h"
#include "ui/kit/ZuiDialogHelp.h"
#include "ui/kit/ZuiKit.h"

#include "support/ModalAnswers.h"
#include "support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QToolButton>

TEST(HelpWithoutBrowser, EachLinkSaysWhereItsPageIs)
{
    ZuiKit::Init(nullptr);
    // The opener is shared by the whole program and the replacement refers to a local list, so the
    // old one must be put back before the test ends.
    const auto saved = ZuiDialogHelp::openUrl;
    QStringList tried;
    ZuiDialogHelp::openUrl = [&](const QUrl& url) {
        tried.append(url.toString());
        // Answering false plays the desktop that could not open the address.
        return false;
    };
    ZuiDialogHelp dialog;
    const struct
    {
        const char* button;
        QString url;
    } cases[] = {
        {"toolButtonDocumentation", ZuiDeployment::DocumentationUrl() + QStringLiteral("wiki-en/Technical_Support")},
        {"toolButtonForum", ZuiDeployment::WebsiteUrl() + QStringLiteral("forum/")},
    };
    ExecWith(dialog, [&] {
        for (const auto& c : cases)
        {
            // The answer has to be prepared before the click, because the message box holds up the
            // click until it is closed.
            auto said = AnswerNextMessageBox(QMessageBox::Ok);
            dialog.findChild<QToolButton*>(QString::fromLatin1(c.button))->click();
            EXPECT_EQ(said->count, 1) << c.button;
            EXPECT_TRUE(said->text.contains(c.url)) << c.button << ": " << said->text.toStdString();
            EXPECT_TRUE(dialog.isVisible()) << c.button;
        }
        // Ends the dialog's modal loop; the messages themselves must leave it open.
        dialog.reject();
    });
    EXPECT_EQ(tried, QStringList({cases[0].url, cases[1].url}));
    ZuiDialogHelp::openUrl = saved;
    ZuiKit::Shutdown();
}
