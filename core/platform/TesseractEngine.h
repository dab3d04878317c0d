#pragma once

#include "platform/TextRecognizer.h"

#include <QByteArray>
#include <QImage>
#include <QRect>

#include <vector>

// One Tesseract engine (TessBaseAPI) behind a plain interface. The implementation lives in the
// module libvantrel-tesseract.so, the only part of the program that links Tesseract and Leptonica;
// TesseractRecognizer opens it at the first text read. An engine is used by one thread at a time.
class TesseractEngine {
public:
    virtual ~TesseractEngine() = default;

    // Loads the models ("eng+fra") from `folder`; false when they cannot be loaded. Without language
    // correction the dictionaries stay out; `invertedLines` searches for lines of inverted text.
    virtual bool load(const QByteArray& folder, const QByteArray& models, bool languageCorrection,
                      bool invertedLines) = 0;

    // The picture to read, 8-bit grey; the engine keeps its own copy until clear().
    virtual void setImage(const QImage& grey) = 0;

    // Finds the page's layout: the boxes of its text lines, block by block, in the engine's order.
    virtual std::vector<std::vector<QRect>> lines() = 0;

    // Reads the whole page with the layout lines() found, or only the block `area` read as one block
    // of text. The pieces go to `out` with their boxes normalised to the picture (see
    // TextObservation): one per run of words on a line, a gap wider than a line's height and a half
    // starting a new piece. False when the engine fails.
    virtual bool read(std::vector<TextObservation>& out) = 0;
    virtual bool read(const QRect& area, std::vector<TextObservation>& out) = 0;

    // Forgets the picture and the results; the models stay loaded.
    virtual void clear() = 0;
};

// The module's one entry point, an extern "C" function of that name: a new engine, owned by the caller.
using VantrelTesseractEngineNew = TesseractEngine* (*)();
inline constexpr char tesseractModuleFile[] = "libvantrel-tesseract.so";
inline constexpr char tesseractEngineSymbol[] = "vantrel_tesseract_engine_new";
