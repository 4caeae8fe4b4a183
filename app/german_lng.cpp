/*
 * Builds the German language file in memory from constant tables and hands it out as a block of
 * bytes. Each window has a table of key and caption pairs, and kSections ties each table to the
 * section name it is written under. On the first request build_file walks kSections in order,
 * joins everything into one UTF-8 text in INI form and converts that text to Windows-1252 at the
 * end. GermanLanguageFile keeps the result for later calls, so the work is done once. Nothing here
 * touches the disk; the bytes have the form that WriteBuiltInLanguageFile takes.
 */
#include "app/german_lng.h"

#include <string>

#include "app/cp1252.h"

namespace trovane {
namespace {

// One line of the language file. The key is either a bare property, as in Caption for the window
// itself, or a component and its property joined by a dot, as in btnStart.Hint. Both members are
// plain pointers that build_file appends up to the terminating zero, so neither may be null, and
// both must point to storage that outlives the tables, as string literals do.
struct Entry {
    // Written out letter for letter, so a key such as cmbPDFCompressioin.Items reaches the file in
    // just that spelling. Keys are names to look up, not text to translate: only the value may
    // change with the wording. A key must be free of the equals sign, which ends it in the file.
    const char* key;
    // The literals have to be UTF-8 in the compiled program too, because Utf8ToCp1252 turns a
    // malformed sequence into a question mark, and does the same with a character the code page
    // lacks. The umlauts and the sharp s used here are all in the code page. A value is put
    // between double quotes without any escaping, so it must hold neither a double quote nor a
    // line break.
    const char* value;  // UTF-8 here; the file holds Windows-1252
};

// Ties a table to its section name. The same key may appear in several tables, since the section
// tells them apart: Button2.Caption is Nein under fDialog1 and Abbrechen under fAdd_folder.
// Entries of one section therefore cannot be moved to another without changing their meaning.
struct Section {
    const char* name;
    // Not owned: points at the first element of one of the constant tables above, which live as
    // long as the program.
    const Entry* entries;
    // The pointer alone carries no length and the tables have no end marker, so this count is the
    // only thing that stops the loop in build_file.
    std::size_t count;
};

// Group box captions keep a blank on either side: the advanced window's page tree shows them
// trimmed and finds a page by that text. Entry lists keep the number and order of the
// windows' own lists, since the windows read the selected index.
constexpr Entry kMain[] = {
    {"Caption", "Trovane - der einfache Weg, Ihre Grafiken zu konvertieren"},
    {"About1.Caption", "Über Trovane..."},
    {"Addnewaction1.Caption", "Neue Aktion hinzufügen..."},
    {"Advancedsettings1.Caption", "Erweiterte Einstellungen..."},
    {"Blur1.Caption", "Weichzeichnen"},
    {"Blur2.Caption", "Weichzeichnen"},
    {"Brightness1.Caption", "Helligkeit"},
    {"Brightness2.Caption", "Helligkeit"},
    {"Contrast1.Caption", "Kontrast"},
    {"Contrast2.Caption", "Kontrast"},
    {"Editingactions1.Caption", "Aktionen"},
    {"Exit1.Caption", "Beenden"},
    {"File1.Caption", "Datei"},
    {"GroupBox1.Caption", " Schritt 1 - Dateien zur Dateiliste hinzufügen "},
    {"btnAddFiles.Caption", "Dateien hinzufügen..."},
    {"btnRemoveFiles.Caption", "Entfernen"},
    {"lbFilelist.Caption", "Dateiliste"},
    {"lbFilesAdded.Caption", "Datei(en) hinzugefügt"},
    {"GroupBox2.Caption", " Schritt 2 - Ausgabeformat und Aktionen wählen "},
    {"Label1.Caption", "Zielordner:"},
    {"Label2.Caption", "Aktionen:"},
    {"Label4.Caption", "Qualität:"},
    {"rbFolder.Caption", "Ordner"},
    {"rbSame.Caption", "Wie Quellordner"},
    {"btnExit.Caption", "Beenden"},
    {"btnStart.Caption", "Start..."},
    {"gbBlur.Caption", " Einstellungen: Weichzeichnen "},
    {"Label6.Caption", "Stärke:"},
    {"gbBrightness.Caption", " Einstellungen: Helligkeit "},
    {"gbContrast.Caption", " Einstellungen: Kontrast "},
    {"gbMirror.Caption", " Einstellungen: Spiegeln "},
    {"rbHorizontal.Caption", "Horizontal"},
    {"rbVertical.Caption", "Vertikal"},
    {"gbResize.Caption", " Einstellungen: Größe ändern "},
    {"lbNewDim.Caption", "Neue Größe"},
    {"lbResizeHeight.Caption", "Höhe:"},
    {"lbResizeWidth.Caption", "Breite:"},
    {"gbRotate.Caption", " Einstellungen: Drehen "},
    {"lbAngle.Caption", "Winkel:"},
    {"lbDirection.Caption", "Richtung:"},
    {"lbdegrees.Caption", "Grad"},
    {"rbClockwise.Caption", "Im Uhrzeigersinn"},
    {"rbCntClockwise.Caption", "Gegen den Uhrzeigersinn"},
    {"gbSharpen.Caption", " Einstellungen: Schärfen "},
    {"Label18.Caption", "Stärke:"},
    {"gbTWatermark.Caption", " Text-Wasserzeichen "},
    {"btnTWatermarkFont.Caption", "Schriftart..."},
    {"lbTWatermarkOpacity.Caption", "Deckkraft:"},
    {"lbTWatermarkPosition.Caption", "Position:"},
    {"lbTWatermarkText.Caption", "Text:"},
    {"lbNoActions.Caption", "(keine Aktionen hinzugefügt)"},
    {"lbNone.Caption", "(keine)"},
    {"lbOutputFormat.Caption", "Ausgabeformat"},
    {"Help1.Caption", "Hilfe"},
    {"Helptopics1.Caption", "Hilfethemen..."},
    {"Languages1.Caption", "Sprachen"},
    {"Loadparameters1.Caption", "Konfiguration laden..."},
    {"Mirror1.Caption", "Spiegeln"},
    {"Mirror2.Caption", "Spiegeln"},
    {"MoveactionDown1.Caption", "Aktion nach unten"},
    {"MoveactionUp1.Caption", "Aktion nach oben"},
    {"Movedown1.Caption", "Nach unten"},
    {"Moveup1.Caption", "Nach oben"},
    {"O1.Caption", "Dateiliste öffnen..."},
    {"Open1.Caption", "Dateien hinzufügen..."},
    {"Options1.Caption", "Optionen"},
    {"Trovanewebpage1.Caption", "Trovane-Webseite"},
    {"Remove2.Caption", "Entfernen"},
    {"Removeaction1.Caption", "Aktion entfernen"},
    {"Removeallactions1.Caption", "Alle Aktionen entfernen"},
    {"Resize1.Caption", "Größe ändern"},
    {"Resize2.Caption", "Größe ändern"},
    {"Border1.Caption", "Rahmen"},
    {"Border2.Caption", "Rahmen"},
    {"Rotate1.Caption", "Drehen"},
    {"Rotate2.Caption", "Drehen"},
    {"Saveistoffileas1.Caption", "Dateiliste speichern unter..."},
    {"Saveparametersas1.Caption", "Konfiguration speichern unter..."},
    {"Sharpen1.Caption", "Schärfen"},
    {"Sharpen2.Caption", "Schärfen"},
    {"Startconversion1.Caption", "Konvertierung starten"},
    {"Textwatermark1.Caption", "Text-Wasserzeichen"},
    {"Textwatermark2.Caption", "Text-Wasserzeichen"},
    {"Label3.Caption", "Name"},
    {"Label20.Caption", "Ordner"},
    {"Label22.Caption", "Typ"},
    {"Addfiles1.Caption", "Dateien hinzufügen..."},
    {"Addfolder1.Caption", "Ordner hinzufügen..."},
    {"Addfolder2.Caption", "Ordner hinzufügen..."},
    {"Selectall1.Caption", "Alle auswählen"},
    {"Removefile1.Caption", "Entfernen"},
    {"Imagepreview1.Caption", "Bildvorschau..."},
    {"SortbyName1.Caption", "Nach Name sortieren"},
    {"SortbyFolder1.Caption", "Nach Ordner sortieren"},
    {"SortbyType1.Caption", "Nach Typ sortieren"},
    {"MovefileUp1.Caption", "Nach oben"},
    {"MovefileDown1.Caption", "Nach unten"},
    {"gbBorder.Caption", " Rahmen "},
    {"Label23.Caption", "Rahmenfarbe:"},
    {"Label24.Caption", "  Drücken Sie F1 für die Hilfe  "},
    {"Label25.Caption", "Dateiliste öffnen"},
    {"Label26.Caption", "Textdateien"},
    {"Label27.Caption", "Dateiliste speichern unter"},
    {"Label28.Caption", "Konfiguration aus .cfg-Datei laden"},
    {"Label29.Caption", "Konfigurationsdatei"},
    {"Label30.Caption", "Konfiguration in .cfg-Datei speichern"},
    {"ListView1.Hint", "Doppelklick für die Bildvorschau"},
    {"btnAddFiles.Hint", "Dateien zur Dateiliste hinzufügen"},
    {"btnRemoveFiles.Hint", "Datei(en) aus der Dateiliste entfernen"},
    {"btnBrowse.Hint", "Ordner suchen..."},
    {"btnAdvanced.Hint", "Erweiterte Einstellungen anzeigen..."},
    {"btnStart.Hint", "Konvertierung starten"},
    {"btnTWatermarkFont.Hint", "Schriftart wählen"},
    {"sbAdd.Hint", "Aktion hinzufügen"},
    {"sbRemove.Hint", "Aktion entfernen"},
    {"cmbResize.Items",
     "Höhe und Breite verwenden;Höhe verwenden (Seitenverhältnis beibehalten);"
     "Breite verwenden (Seitenverhältnis beibehalten);"
     "Höhe und Breite verwenden (Seitenverhältnis beibehalten)"},
    {"cmbResizeHeight.Items", "Pixel;Prozent"},
    {"cmbResizeWidth.Items", "Pixel;Prozent"},
    {"cmbColors.Items",
     "Optimale Anzahl an Farben verwenden;Farben der Originaldatei verwenden;2 Farben;4 Farben;"
     "8 Farben;16 Farben;32 Farben;64 Farben;128 Farben;256 Farben;Echtfarben (24 Bit)"},
    {"cmbJP2.Items", "Niedrige Qualität;Normale Qualität;Hohe Qualität"},
    {"cmbJPG.Items", "Niedrige Qualität;Normale Qualität;Hohe Qualität"},
    {"cmbPDF.Items",
     "Keine Komprimierung;PackBits, RLE;CCITT Gruppe 3 (schwarzweiß);"
     "CCITT Gruppe 4 (schwarzweiß);JPEG-Komprimierung"},
    {"cmbTIF.Items",
     "Keine Komprimierung;Huffman (schwarzweiß);PackBits, RLE;CCITT Gruppe 3, 1D (schwarzweiß);"
     "CCITT Gruppe 3, 2D (schwarzweiß);CCITT Gruppe 4, 2D (schwarzweiß);JPEG-Komprimierung;"
     "LZW-Komprimierung"},
};

// The version is literal text here, not put together from a constant, so a new version number has
// to be entered in this table as well.
constexpr Entry kAbout[] = {
    {"Caption", "Über Trovane"},
    {"Button1.Caption", "OK"},
    {"Label3.Caption", "Version 2.2"},
    {"Label4.Caption", "E-Mail-Support:"},
    {"Label6.Caption", "Trovane-Webseite:"},
};

// The four button texts are the same as those of Label40 to Label43 in kLog, but in another order:
// the second button here is Nein, while the second label there, Label41, is Ja, alle. Match them
// by meaning, not by position, when the wording changes.
constexpr Entry kDialog1[] = {
    {"Caption", "Warnung"},
    {"Button1.Caption", "Ja"},
    {"Button2.Caption", "Nein"},
    {"Button3.Caption", "Ja, alle"},
    {"Button4.Caption", "Nein, keine"},
};

// Items values are lists parted by semicolons, and the position of a text is its meaning. In
// cmbColorRes, 2 Farben is index 0 and 256 Farben index 7, so the bit depth is the index plus one,
// until index 8 jumps to 24 bits. In cmbColors of kMain two more choices come first, which puts 2
// Farben at index 2. Where a list spans several literals the compiler joins them with nothing
// between, so the semicolon at a break must stand inside one of the pieces.
constexpr Entry kAdditional[] = {
    {"Caption", "Erweiterte Einstellungen"},
    {"btnCancel.Caption", "Abbrechen"},
    {"btnOK.Caption", "OK"},
    {"gbAlphaChannel.Caption", " Alphakanal "},
    {"cbCopyAlpha.Caption", "Alphakanal aus der Originaldatei übernehmen"},
    {"gbBMP.Caption", " BMP-Einstellungen "},
    {"cbBMPCompressed.Caption", "Komprimierte BMP-Datei erstellen"},
    {"gbEXIF.Caption", " EXIF-Informationen "},
    {"cbCopyEXIF.Caption", "EXIF-Informationen aus der Originaldatei übernehmen"},
    {"gbGIF.Caption", " GIF-Einstellungen "},
    {"btnGIFColor.Caption", "Farbe..."},
    {"cbGIFInter.Caption", "GIF mit Zeilensprung (interlaced) erstellen"},
    {"cbGIFTrans.Caption", "Transparentes GIF erstellen"},
    {"rbGIFAuto.Caption", "Automatisch"},
    {"rbGIFColor.Caption", "Diese Farbe verwenden"},
    {"gbIPTC.Caption", " IPTC-Informationen "},
    {"cbCopyIPTC.Caption", "IPTC-Informationen aus der Originaldatei übernehmen"},
    {"gbJP2.Caption", " JP2-Einstellungen "},
    {"lbJP2Quality.Caption", "JPEG-2000-Qualität"},
    {"gbJPG.Caption", " JPG-Einstellungen "},
    {"cbJPGProgress.Caption", "Progressives JPG erstellen"},
    {"lbJPGColor.Caption", "Farbmodell"},
    {"lbJPGQuality.Caption", "Qualität"},
    {"gbModifyFileName.Caption", " Dateinamen ändern "},
    {"Panel1.Caption", "dateiname.jpg"},
    {"Panel2.Caption", "dateiname.jpg"},
    {"cbModify.Caption", "Dateinamen der erstellten Datei ändern"},
    {"lbCounter.Caption", "Startwert des Zählers ändern auf"},
    {"lbExample.Caption", "Beispiel"},
    {"lbMask.Caption", "Maske"},
    {"gbMultipageSettings.Caption", " Mehrseiten-Einstellungen "},
    {"cbConvertOneToOne.Caption", "Jede mehrseitige Datei in eine eigene Datei konvertieren"},
    {"cbSaveAllToOne.Caption", "Alle verarbeiteten Dateien in einer Datei speichern"},
    {"cbSaveSeparately.Caption", "Jede Seite als eigene Datei speichern"},
    {"gbOutputColor.Caption", " Farbtiefe der Ausgabe "},
    {"rbUseDefined.Caption", "Folgende Anzahl an Farben verwenden"},
    {"rbUseOptimum.Caption", "Optimale Anzahl an Farben verwenden"},
    {"rbUseOrifinal.Caption", "Farben der Originaldatei verwenden"},
    {"gbOutputDpi.Caption", " Auflösung der Ausgabe (dpi) "},
    {"lbDpi1.Caption", "dpi"},
    {"lbDpi.Caption", "dpi"},
    {"rbUseDefinedDpi.Caption", "Folgende Werte verwenden"},
    {"rbUseOriginalDpi.Caption", "Werte der Originaldatei verwenden"},
    {"gbPCX.Caption", " PCX-Einstellungen "},
    {"cbPCXCompressed.Caption", "Komprimierte PCX-Datei erstellen"},
    {"gbPDF.Caption", " PDF-Einstellungen "},
    {"lbCompressionType1.Caption", "Komprimierungsart"},
    {"gbPNG.Caption", " PNG-Einstellungen "},
    {"btnPNGColor.Caption", "Farbe..."},
    {"cbPNGInter.Caption", "PNG mit Zeilensprung (interlaced) erstellen"},
    {"cbPNGTrans.Caption", "Transparentes PNG erstellen"},
    {"lbPNGLevel.Caption", "PNG-Komprimierungsstufe"},
    {"rbPNGAuto.Caption", "Automatisch"},
    {"rbPNGColor.Caption", "Diese Farbe verwenden"},
    {"gbTGA.Caption", " TGA-Einstellungen "},
    {"cbTGACompressed.Caption", "Komprimierte TGA-Datei erstellen"},
    {"gbTIF.Caption", " TIF-Einstellungen "},
    {"lbCompressionType.Caption", "Komprimierungsart"},
    {"Label2.Caption", "Originaldateiname"},
    {"Label4.Caption", "Originalerweiterung"},
    {"Label5.Caption", "Nummer"},
    {"Label6.Caption", "Seitennummer"},
    {"Label8.Caption", "Datum"},
    {"Label10.Caption", "Uhrzeit"},
    {"Label11.Caption", "<Zeit:"},
    {"Label12.Caption", "<Datum:"},
    {"Label13.Caption", "<Seite:"},
    {"Label14.Caption", "<Erw>"},
    {"Label15.Caption", "<Dateiname>"},
    {"Label16.Caption", "seite"},
    {"sbAdd.Hint", "Platzhalter einfügen"},
    {"cmbJPGColor.Items", "YCbCr;CMYK;RGB;YCbCrK;Graustufen"},
    {"cmbColorRes.Items",
     "2 Farben (1-Bit-Bild);4 Farben (2-Bit-Bild);8 Farben (3-Bit-Bild);16 Farben (4-Bit-Bild);"
     "32 Farben (5-Bit-Bild);64 Farben (6-Bit-Bild);128 Farben (7-Bit-Bild);"
     "256 Farben (8-Bit-Bild);Echtfarben (24-Bit-Bild)"},
    {"cmbPDFCompressioin.Items",
     "Keine Komprimierung;PackBits (RLE);CCITT Gruppe 3;CCITT Gruppe 4;JPEG"},
    {"cmbTIFCompressioin.Items",
     "Keine Komprimierung;Huffman;PackBits (RLE);CCITT Gruppe 3, 1D;CCITT Gruppe 3, 2D;"
     "CCITT Gruppe 4, 2D;JPEG;LZW"},
};

// The arrows in the two page captions are ordinary characters of the text and pass through the
// conversion unchanged, as all ASCII does.
constexpr Entry kView[] = {
    {"Caption", "Ansicht"},
    {"CopytoClipboard1.Caption", "In die Zwischenablage kopieren"},
    {"NextPage1.Caption", "Nächste Seite >"},
    {"Panel1.Caption", "Bitte warten..."},
    {"Label1.Caption", "Test"},
    {"Label2.Caption", "Seite:"},
    {"Label3.Caption", "Dateiinfo:"},
    {"Label4.Caption", "Dateigröße:"},
    {"PreviousPage1.Caption", "< Vorherige Seite"},
    {"Srinktofit1.Caption", "An Fenster anpassen"},
    {"Zoom1.Caption", "Zoom"},
};

// Label1, 5, 6, 10, 13, 14, 18 to 20, 24 to 31, 44 and 45 are spare texts the run never shows.
constexpr Entry kLog[] = {
    {"Caption", "Protokoll"},
    {"Label1.Caption", "Konvertierung läuft..."},
    {"Label2.Caption", "Die Konvertierung wurde vom Benutzer abgebrochen!"},
    {"Label3.Caption", "Die Konvertierung ist abgeschlossen!"},
    {"Label4.Caption", "Wird gestartet..."},
    {"Label5.Caption", "Seite"},
    {"Label6.Caption", "von"},
    {"Label7.Caption", "Datei:"},
    {"Label8.Caption", "Die Datei konnte nicht gelesen werden:"},
    {"Label9.Caption", "ist bereits vorhanden. Überschreiben?"},
    {"Label10.Caption", "wurde übersprungen"},
    {"Label11.Caption", "wurde gespeichert"},
    {"Label12.Caption", "Die Datei konnte nicht gespeichert werden:"},
    {"Label13.Caption", "Die Seite konnte nicht gelesen werden:"},
    {"Label14.Caption", "Fehler"},
    {"Label15.Caption", "wurde aktualisiert (neue Seite hinzugefügt)"},
    {"Label16.Caption", "Datei wird gelesen:"},
    {"Label17.Caption", "Aktion:"},
    {"Label18.Caption", "Datei wird gespeichert:"},
    {"Label19.Caption", "Ziel:"},
    {"Label20.Caption", "Ordner"},
    {"Label21.Caption", "OK"},
    {"Label22.Caption", "Fehler"},
    {"Label23.Caption", "Es gibt keine Dateien zum Konvertieren."},
    {"Label24.Caption", "Dateien insgesamt:"},
    {"Label25.Caption", "Konvertiert:"},
    {"Label26.Caption", "Fehlgeschlagen:"},
    {"Label27.Caption", "Dauer:"},
    {"Label28.Caption", "Sekunden"},
    {"Label29.Caption", "Bitte warten..."},
    {"Label30.Caption", "Abbrechen"},
    {"Label31.Caption", "Fertig"},
    {"Label35.Caption", "Schließen"},
    {"Label36.Caption", "Stopp"},
    {"Label37.Caption", "Details >>"},
    {"Label38.Caption", "<< Details"},
    {"Label39.Caption", "Protokoll"},
    {"Label40.Caption", "Ja"},
    {"Label41.Caption", "Ja, alle"},
    {"Label42.Caption", "Nein"},
    {"Label43.Caption", "Nein, keine"},
    {"Label44.Caption", "Abbrechen"},
    {"Label45.Caption", "Hilfe"},
    {"Label46.Caption", "Abgebrochen"},
    {"Label47.Caption", "das Bild ist für dieses Format zu groß"},
    {"btnDetails.Caption", "Details >>"},
    {"btnStop.Caption", "Stopp"},
    {"cbPreview.Caption", "Vorschau"},
    {"lbProcessedfiles.Caption", "Verarbeitete Dateien"},
    {"ImagingView1.Hint", "Doppelklick zum Vergrößern"},
};

// Written under the section name fAdd_folder, which differs from the table's own name; the string
// given in kSections decides what appears in the file.
constexpr Entry kAddFolder[] = {
    {"Caption", "Ordner zur Dateiliste hinzufügen"},
    {"Label1.Caption", "Dateityp"},
    {"Label2.Caption", "Ordnername"},
    {"Label3.Caption", "Alle Dateien (*.*)"},
    {"CheckBox1.Caption", "Unterordner einbeziehen"},
    {"Button1.Caption", "OK"},
    {"Button2.Caption", "Abbrechen"},
};

// Taking the array by reference keeps it from decaying to a pointer, so the compiler deduces N and
// the count follows the table when entries are added or removed. For kDialog1 N is 5. Passing a
// bare pointer does not compile, so a table cannot get in without its length.
template <std::size_t N>
constexpr Section section(const char* name, const Entry (&entries)[N]) {
    // The values fill the members by position, so this order has to follow the declaration of
    // Section.
    return Section{name, entries, N};
}

// The sections go into the file in this order. A new table has no effect until it is listed here,
// and it must be defined above this point. Each name is written between square brackets as it
// stands, so it must not contain a closing bracket.
constexpr Section kSections[] = {
    section("fMain", kMain),
    section("fAbout", kAbout),
    section("fDialog1", kDialog1),
    section("fAdditional", kAdditional),
    section("fView", kView),
    section("fLog", kLog),
    section("fAdd_folder", kAddFolder),
};

// Assembles the complete file as UTF-8 and converts it in one step. The start of the fAbout
// section, for example, comes out as a blank line, then [fAbout], then Caption="Über Trovane",
// each ended by CR and LF. Neither repeated keys nor unsuitable characters are checked for: a key
// entered twice in one table gives two lines.
std::string build_file() {
    std::string text;
    for (const Section& s : kSections) {
        // The text is empty only before the first section, so the file starts directly with
        // [fMain] and a blank line parts each later section from the one before.
        if (!text.empty()) text += "\r\n";
        text += '[';
        text += s.name;
        text += "]\r\n";
        for (std::size_t i = 0; i < s.count; ++i) {
            // Quoted, so that the blanks around group captions survive the INI reading.
            text += s.entries[i].key;
            // The opening quote comes straight after the equals sign, with no blank between, so
            // that blanks in the value are the only ones in the line that belong to the caption.
            text += "=\"";
            text += s.entries[i].value;
            // Closes the quote and ends the line. The last entry of a section gets its line end
            // here too, which is why one more CR and LF before the next header is enough for a
            // blank line.
            text += "\"\r\n";
        }
    }
    // Converting at the end leaves the brackets, quotes and line ends as they are, since ASCII is
    // the same in both encodings. Other characters shrink: ü is the two bytes C3 BC in the tables
    // and the single byte FC in the result, so the file is shorter than the text built above.
    return Utf8ToCp1252(text);
}

}  // namespace

// Returns the finished Windows-1252 bytes, not UTF-8: a caller that wants to show the text must
// first pass it through Cp1252ToUtf8. The view refers to the string kept inside the function, so
// it needs no release and stays valid until the program's static objects are destroyed.
std::string_view GermanLanguageFile() {
    // Built on the first call; the language guarantees that simultaneous first calls wait for a
    // single construction. If building throws, for instance for lack of memory, the string counts
    // as not constructed and the next call tries again. It has to be static, because a view of a
    // local string would dangle on return.
    static const std::string kFile = build_file();
    return kFile;
}

}  // namespace trovane
