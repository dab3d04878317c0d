#include "card/CardFooterView.h"

#include "card/CardCountdown.h"
#include "card/CardTick.h"
#include "deck/Deck.h"
#include "deck/DeckButton.h"
#include "deck/DeckLabel.h"
#include "deck/Symbols.h"
#include "platform/Clock.h"
#include "model/WindowRequests.h"

#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The forget button: the outline button with the trash symbol in place of a title.
class ForgetButton final : public DeckButton {
public:
    explicit ForgetButton(QWidget* parent) : DeckButton(QString(), OutlineButtonStyle{}, parent) {
        setAccessibleName(CardFooter::forgetName);
        setToolTip(CardFooter::forgetHelp);
    }
    QSize sizeHint() const override { return QSize(24 + symbolSize, 28); }

protected:
    void paintEvent(QPaintEvent* event) override {
        DeckButton::paintEvent(event);
        QPainter painter(this);
        const QPixmap trash = Symbols::pixmap(QStringLiteral("trash"), symbolSize,
                                              Deck::color(Deck::Token::ink, this), devicePixelRatioF());
        painter.drawPixmap(QPointF((width() - symbolSize) / 2.0, (height() - symbolSize) / 2.0), trash);
    }

private:
    static constexpr int symbolSize = 14;
};

// The small indeterminate progress wheel of the sending row, turned by the card's scheduler while
// it is shown.
class ProgressWheel final : public QWidget {
public:
    ProgressWheel(Scheduler& scheduler, QWidget* parent) : QWidget(parent), m_scheduler(scheduler) {
        setFixedSize(16, 16);
    }
    ~ProgressWheel() override { stop(); }

protected:
    void showEvent(QShowEvent*) override {
        stop();
        m_turn = m_scheduler.every(80, [this] {
            m_step = (m_step + 1) % spokes;
            update();
        });
    }
    void hideEvent(QHideEvent*) override { stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(width() / 2.0, height() / 2.0);
        QColor ink = Deck::color(Deck::Token::muted, this);
        for (int i = 0; i < spokes; ++i) {
            // The spoke at the current step is the darkest; those behind it fade out.
            const int age = (m_step - i + spokes) % spokes;
            ink.setAlphaF(float(1.0 - age / double(spokes) * 0.85));
            painter.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap));
            painter.save();
            painter.rotate(360.0 / spokes * i);
            painter.drawLine(QPointF(0, -3.6), QPointF(0, -7));
            painter.restore();
        }
    }

private:
    void stop() {
        if (m_turn) m_scheduler.cancel(m_turn);
        m_turn = 0;
    }
    static constexpr int spokes = 8;
    Scheduler& m_scheduler;
    Scheduler::Handle m_turn = 0;
    int m_step = 0;
};

QHBoxLayout* row(QWidget* parent, int spacing) {
    auto* layout = new QHBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A button that cannot be used is drawn faded (the kit's styles have no disabled look).
void fadeWhenDisabled(DeckButton* button, bool enabled) {
    button->setEnabled(enabled);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(button->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(button);
        button->setGraphicsEffect(effect);
    }
    effect->setOpacity(enabled ? 1.0 : 0.45);
    effect->setEnabled(!enabled);
}

// Texts of at most `lines` lines: the rest is cut off.
void limitLines(DeckLabel* label, const QFont&, int lines) {
    label->setMaximumLines(lines);
}

template <class F> void call(const F& callback) {
    if (callback) callback();
}

} // namespace

CardFooterView::CardFooterView(CardModel& model, Scheduler& scheduler, QWidget* parent)
    : QWidget(parent), m_model(model) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildChoosing();
    buildSending(scheduler);
    buildDone();
    layout->addWidget(m_choosing);
    layout->addWidget(m_sending);
    layout->addWidget(m_done);
    refresh();
}

CardFooterView::~CardFooterView() = default;

void CardFooterView::buildChoosing() {
    m_choosing = new QWidget(this);
    auto* stack = new QVBoxLayout(m_choosing);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);

    m_countdown = new CardCountdown(m_model, m_choosing);
    stack->addWidget(m_countdown);

    auto* ticks = new QWidget(m_choosing);
    auto* tickRow = row(ticks, 18);
    m_keep = new CardTick(CardFooter::Tick::keep, m_model, ticks);
    m_makeDefault = new CardTick(CardFooter::Tick::makeDefault, m_model, ticks);
    tickRow->addWidget(m_keep);
    tickRow->addWidget(m_makeDefault);
    tickRow->addStretch(1);
    stack->addWidget(ticks);

    m_private = new CardTick(CardFooter::Tick::isPrivate, m_model, m_choosing);
    stack->addWidget(m_private, 0, Qt::AlignLeft);

    m_privateLine = new DeckLabel(CardFooter::privateLine, Deck::caption(), Deck::Token::muted,
                                  DeckLabel::Lines::one, m_choosing);
    stack->addWidget(m_privateLine);

    auto* buttons = new QWidget(m_choosing);
    auto* buttonRow = row(buttons, 8);
    m_send = new DeckButton(CardFooter::sendText(m_model), PrimaryButtonStyle{false, 84.0}, buttons);
    m_open = new DeckButton(CardFooter::openText(m_model), OutlineButtonStyle{false, 84.0}, buttons);
    m_forget = new ForgetButton(buttons);
    buttonRow->addWidget(m_send);
    buttonRow->addWidget(m_open);
    buttonRow->addStretch(1);
    buttonRow->addWidget(m_forget);
    stack->addWidget(buttons);
    connect(m_send, &QAbstractButton::clicked, this, [this] { call(m_model.onSend); });
    connect(m_open, &QAbstractButton::clicked, this, [this] { call(m_model.onOpen); });
    connect(m_forget, &QAbstractButton::clicked, this, [this] { call(m_model.onDismiss); });

    m_textRow = new QWidget(m_choosing);
    auto* textRow = row(m_textRow, 8);
    m_copyText = new DeckButton(QStringLiteral("Copy Text"), OutlineButtonStyle{false, 84.0}, m_textRow);
    m_copyText->setToolTip(CardFooter::copyTextHelp);
    m_markUp = new DeckButton(QStringLiteral("Mark Up"), OutlineButtonStyle{false, 84.0}, m_textRow);
    m_markUp->setToolTip(CardFooter::markUpHelp(m_editor));
    textRow->addWidget(m_copyText);
    textRow->addWidget(m_markUp);
    textRow->addStretch(1);
    stack->addWidget(m_textRow);
    connect(m_copyText, &QAbstractButton::clicked, this, [this] { call(m_model.onCopyText); });
    connect(m_markUp, &QAbstractButton::clicked, this, [this] { call(m_model.onMarkUp); });

    m_note = new DeckLabel(QString(), Deck::caption(), Deck::Token::muted, DeckLabel::Lines::one, m_choosing);
    stack->addWidget(m_note);

    // The card's keys go to its key catcher; the buttons are reached by the pointer and screen readers.
    for (DeckButton* button : {m_send, m_open, m_forget, m_copyText, m_markUp})
        button->setFocusPolicy(Qt::NoFocus);
}

void CardFooterView::buildSending(Scheduler& scheduler) {
    m_sending = new QWidget(this);
    m_sending->setFixedHeight(28);
    auto* layout = row(m_sending, 8);
    layout->addWidget(new ProgressWheel(scheduler, m_sending));
    layout->addWidget(new DeckLabel(CardFooter::sendingText, Deck::small(), Deck::Token::muted,
                                    DeckLabel::Lines::whole, m_sending));
    layout->addStretch(1);
}

void CardFooterView::buildDone() {
    m_done = new QWidget(this);
    m_done->setMinimumHeight(28);
    // No alignment of the row itself: an aligned layout is measured at its one-line width, which
    // would leave a wrapping failure text fewer lines than it takes. Each item keeps to the top.
    auto* layout = row(m_done, 8);
    m_summary = new DeckLabel(QString(), Deck::small(), Deck::Token::ink, DeckLabel::Lines::wrap, m_done);
    limitLines(m_summary, Deck::small(), 2);
    m_failures = new DeckLabel(QString(), Deck::caption(), Deck::Token::warn, DeckLabel::Lines::wrap, m_done);
    m_settings = new DeckButton(QStringLiteral("Settings"), OutlineButtonStyle{}, m_done);
    m_settings->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(m_summary, 1, Qt::AlignTop);
    layout->addWidget(m_failures, 1, Qt::AlignTop);
    layout->addWidget(m_settings, 0, Qt::AlignTop);
    connect(m_settings, &QAbstractButton::clicked, this,
            [] { WindowRequests::showSettings(SettingsPane::destinations); });
}

void CardFooterView::refresh() {
    const CardModel::Phase phase = m_model.phase;
    m_choosing->setVisible(phase == CardModel::Phase::choosing);
    m_sending->setVisible(phase == CardModel::Phase::sending);
    m_done->setVisible(phase == CardModel::Phase::done);

    m_countdown->update();
    for (CardTick* tick : {m_keep, m_makeDefault, m_private})
        tick->refresh();
    m_privateLine->setVisible(m_model.isPrivate);
    m_send->setText(CardFooter::sendText(m_model));
    m_send->setAccessibleName(m_send->text());
    m_open->setText(CardFooter::openText(m_model));
    m_open->setAccessibleName(m_open->text());
    m_textRow->setVisible(CardFooter::showsTextRow(m_model));
    fadeWhenDisabled(m_copyText, CardFooter::copyTextEnabled(m_model));
    fadeWhenDisabled(m_markUp, CardFooter::markUpEnabled(m_model));
    const std::optional<QString> note = CardFooter::note(m_model);
    // Below Copy Text and Mark Up the note line keeps its room while it is empty, so that a note
    // appearing does not make the card taller: a card in a bottom corner grows upward, and its
    // buttons would move away from the pointer that just pressed one. While Private is ticked its
    // line takes that room instead (no note shows then).
    QSizePolicy notePolicy = m_note->sizePolicy();
    notePolicy.setRetainSizeWhenHidden(CardFooter::showsTextRow(m_model) && !m_model.isPrivate);
    m_note->setSizePolicy(notePolicy);
    m_note->setVisible(note.has_value());
    m_note->setText(note.value_or(QString()));
    m_note->setToken(CardFooter::noteToken(m_model));

    const QString failures = CardFooter::failureLines(m_model.deliveries);
    m_summary->setVisible(failures.isEmpty());
    m_summary->setText(CardFooter::summary(m_model));
    m_failures->setVisible(!failures.isEmpty());
    // Each failure starts a line of its own and has its share of the lines; the whole text is the
    // help tag and stays in the Shot Log.
    m_failures->setParagraphLines(CardFooter::linesPerFailure(int(failures.count(QLatin1Char('\n'))) + 1));
    m_failures->setText(failures);
    m_failures->setToolTip(failures);
    m_settings->setVisible(!failures.isEmpty());
}

void CardFooterView::setEditorName(const QString& name) {
    m_editor = name;
    m_markUp->setToolTip(CardFooter::markUpHelp(name));
}

CardTick* CardFooterView::tick(CardFooter::Tick which) const {
    switch (which) {
    case CardFooter::Tick::keep:
        return m_keep;
    case CardFooter::Tick::makeDefault:
        return m_makeDefault;
    case CardFooter::Tick::isPrivate:
        return m_private;
    }
    return nullptr;
}
