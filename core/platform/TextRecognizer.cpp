/*
 * Holds the process's one recognizer, made thread-safely at first use.
 */
#include "platform/TextRecognizer.h"

#include "platform/TesseractRecognizer.h"

TextRecognizer& TextRecognizer::shared() {
    static TesseractRecognizer recognizer;
    return recognizer;
}
