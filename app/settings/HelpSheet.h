#pragma once

#include "model/HelpTopic.h"
#include "model/SettingsPane.h"

#include <QDialog>

#include <functional>

class DeckButton;
class DeckLabel;
class QVBoxLayout;
class ScrollPage;

// A help page shown as a sheet over the settings window: the mark and the topic's title, its
// paragraphs in a scrolling column, and Done (also Return). A link to a settings page calls
// `navigate` with it; other links follow HelpTopics::route().
class HelpSheet : public QDialog {
    Q_OBJECT
public:
    using Navigate = std::function<void(SettingsPane)>;

    HelpSheet(HelpTopic topic, Navigate navigate, QWidget* parent = nullptr);

    HelpTopic topic() const { return m_topic; }
    // Shows another topic in the same sheet; its texts are read again.
    void setTopic(HelpTopic topic);
    DeckButton* doneButton() const { return m_done; }
    ScrollPage* scrollArea() const { return m_scroll; }

    static constexpr int width = 520;
    static constexpr int height = 420;

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool follow(const QUrl& address);

    HelpTopic m_topic;
    Navigate m_navigate;
    DeckLabel* m_title = nullptr;
    ScrollPage* m_scroll = nullptr;
    QWidget* m_texts = nullptr;
    QVBoxLayout* m_paragraphs = nullptr;
    DeckButton* m_done = nullptr;
};
