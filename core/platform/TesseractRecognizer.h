#pragma once

#include "platform/TextRecognizer.h"

#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

// Text recognition with Tesseract 5 (LSTM models) and Leptonica.
//
// Both levels read with the system's models (Debian's are the small "fast" LSTM models; the larger
// ones measured no better on screen text). The accurate level also searches for lines of inverted
// text inside a picture; the fast level leaves that out. Engines stay initialised between reads.
// A picture is blended over white, turned grey, and inverted when it is mostly dark; the page layout
// is found once, then runs of text lines are recognised on several threads, each with its own engine.
// The libraries' own messages are silenced. Tesseract and Leptonica are linked only by the module
// libvantrel-tesseract.so beside the executables (TesseractEngine), opened at the first read.
class TesseractRecognizer final : public TextRecognizer {
public:
    // Uses the system's model folder.
    TesseractRecognizer();
    // Uses the given model folder and number of threads (0: one per usable processor, at most eight).
    explicit TesseractRecognizer(QString dataFolder, int threads = 0);
    ~TesseractRecognizer() override;

    QStringList supportedLanguages(RecognitionLevel level) override;
    std::vector<TextObservation> recognize(const QImage& image, const TextRequest& request) override;

    // The model folder in use (empty when none was found).
    QString dataFolder() const { return m_folder; }

    // The folder of the system's models (empty when none was found).
    static QString systemDataFolder();

    // Language tags and Tesseract's model names ("en-US" and "eng"); empty when there is none.
    static QString tagForModel(const QString& model);
    static QString modelForTag(const QString& tag);

    // The grey picture the engine sees: transparency blended over white, inverted when mostly dark.
    static QImage prepared(const QImage& image);

private:
    struct Engine;
    std::unique_ptr<Engine> take(const QString& folder, const QString& models, const TextRequest& request);
    void giveBack(std::unique_ptr<Engine> engine);

    QString m_folder;
    int m_threads;
    std::mutex m_lock;
    std::multimap<QString, std::unique_ptr<Engine>> m_idle; // by configuration
};
