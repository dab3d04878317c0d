#pragma once

#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The two levels of text recognition: careful and slow, or quick.
enum class RecognitionLevel { accurate = 0, fast = 1 };

// What the engine is asked to do for one picture.
struct TextRequest {
    RecognitionLevel level = RecognitionLevel::accurate;
    bool languageCorrection = true;
    QStringList languages;   // language tags such as "en-US", in order of preference
};

// One piece of text the engine found: its box, normalised to the picture (0 to 1) with the origin at
// the lower-left corner, and its best reading (none when the engine has no candidate for it).
struct TextObservation {
    QRectF box;   // x: left edge, y: bottom edge, both normalised; y grows upwards
    std::optional<QString> candidate;
};

// Text recognition of a decoded picture. The real one is Tesseract (TesseractRecognizer); tests
// use a double. Implementations are safe to call from several threads at once.
class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;

    // The language tags the engine can read at this level. Throws CoreError when it cannot tell.
    virtual QStringList supportedLanguages(RecognitionLevel level) = 0;

    // Finds the pieces of text in the image, in the engine's own order. Throws CoreError when the
    // engine fails; a picture without text gives an empty list.
    virtual std::vector<TextObservation> recognize(const QImage& image, const TextRequest& request) = 0;

    // The process's recognizer (Tesseract), created on first use and kept for the whole run.
    static TextRecognizer& shared();
};
