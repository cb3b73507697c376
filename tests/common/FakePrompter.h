#pragma once
// A scripted Prompter: tests queue the answers, then check what was asked.
// A box the script did not expect fails the test and is answered Cancel.
//
//   FakePrompter fake;              // installs itself, restores on scope exit
//   fake.answers.push_back(Prompter::Answer::Yes);
//   fake.modals.push_back([](QDialog &d) { QTest::keyClick(&d, Qt::Key_Escape); });
#include "platform/Prompter.h"

#include <QDialog>
#include <QStringList>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

class FakePrompter final : public Prompter
{
public:
    enum class Kind { Message, Ask, Color, Folder, Modal };
    struct Call {
        Kind kind;
        QString title;
        QString text; // message or question; the dialog's title for Modal
    };

    FakePrompter() { previous_ = SetPrompter(this); }
    ~FakePrompter() override { SetPrompter(previous_); }
    FakePrompter(const FakePrompter &) = delete;
    FakePrompter &operator=(const FakePrompter &) = delete;

    std::deque<Answer> answers;
    std::deque<std::optional<QColor>> colors;
    std::deque<std::optional<QString>> folders;
    // Each runs with the dialog shown (not modal) and acts on it as a person
    // would; the dialog's result is what RunModal returns.
    std::deque<std::function<void(QDialog &)>> modals;
    std::vector<Call> calls;

    // The texts of the message boxes shown, in order.
    QStringList Messages() const
    {
        QStringList out;
        for (const Call &c : calls)
            if (c.kind == Kind::Message)
                out << c.text;
        return out;
    }

    void Message(const QString &text, const QString &title, Icon) override
    {
        calls.push_back({Kind::Message, title, text});
    }

    Answer Ask(const QString &title, const QString &text, Buttons, Icon) override
    {
        calls.push_back({Kind::Ask, title, text});
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected question: " << text.toStdString();
            return Answer::Cancel;
        }
        const Answer a = answers.front();
        answers.pop_front();
        return a;
    }

    std::optional<QColor> PickColor(const QColor &) override
    {
        calls.push_back({Kind::Color, {}, {}});
        if (colors.empty()) {
            ADD_FAILURE() << "unexpected colour dialog";
            return std::nullopt;
        }
        auto c = colors.front();
        colors.pop_front();
        return c;
    }

    std::optional<QString> PickFolder(const QString &, const QString &, const QString &) override
    {
        calls.push_back({Kind::Folder, {}, {}});
        if (folders.empty()) {
            ADD_FAILURE() << "unexpected folder dialog";
            return std::nullopt;
        }
        // (copied out by value: GCC 12 warns falsely on moving an optional<QString>)
        const bool chosen = folders.front().has_value();
        const QString path = chosen ? *folders.front() : QString();
        folders.pop_front();
        if (!chosen)
            return std::nullopt;
        return path;
    }

    int RunModal(QDialog &dialog) override
    {
        calls.push_back({Kind::Modal, dialog.windowTitle(), {}});
        if (modals.empty()) {
            ADD_FAILURE() << "unexpected dialog: " << dialog.windowTitle().toStdString();
            return QDialog::Rejected;
        }
        auto act = std::move(modals.front());
        modals.pop_front();
        dialog.setResult(QDialog::Rejected);
        dialog.show();
        act(dialog);
        if (dialog.isVisible())
            dialog.hide();
        return dialog.result();
    }

private:
    Prompter *previous_ = nullptr;
};
