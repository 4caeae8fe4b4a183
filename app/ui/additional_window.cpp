/*
 * Builds and runs the modal "Advanced settings" window: a tree on the left picks one of a stack of
 * option pages, and the pages hold the controls for formats, colours, resolution, metadata and
 * file naming. The constructor makes the widgets, lays them out and connects their signals last.
 * ShowSettings copies a settings record into the controls and ReadSettings copies the controls
 * back, so the two have to stay mirror images of each other. The naming page works on the window's
 * own Settings, which follows the edits as they are typed and feeds the example. After a language
 * change ApplyLanguageCaptions and CopyTagTexts carry the translated texts on to the tree, the tag
 * menu and the tags.
 */
#include "app/ui/additional_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "app/main_settings.h"
#include "app/output_naming.h"
#include "app/ui/numeric_edit.h"
#include "app/ui/ui_helpers.h"
#include "platform/rtl.h"

namespace trovane {

// Both users of this function test it before calling, so an empty one silences the messages. The
// box takes the active window as its parent, because a static member has no window of its own and
// btnOKClick reports after its window has been hidden.
std::function<void(const QString&)> TfAdditional::ReportError = [](const QString& Message) {
    QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationDisplayName(),
                          Message);
};

namespace {

// These texts serve twice: create_menu shows them as menu captions, and pmDateItem1Click puts the
// caption of the chosen item into the mask as it stands. Changing a text therefore changes what
// new masks contain. Entry i belongs to pmDateItems[i], and the menu loop counts to 8 on its own.
const char* const kDateFormats[8] = {"DD-MM-YY", "DD-MM-YYYY", "DD-MMM-YYYY", "DD-MMM-YY",
                                     "MM-DD-YY", "MM-DD-YYYY", "MMM-DD-YY",   "MM-DD-YYYY"};
// Used like the date formats, through pmTimeItem1Click. The menu loop repeats the count of 4.
const char* const kTimeFormats[4] = {"hh-mm", "hh-mm-ss", "hh-mm-ss-zzz", "hhmmsszzz"};
// The pages' and the window's size in pixels, unless their texts need more.
constexpr int kPageWidth = 360;
constexpr int kPageHeight = 250;
constexpr int kWindowWidth = 620;
constexpr int kWindowHeight = 340;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The palette is where the chosen colour is stored: the getters, ReadSettings and the colour
// dialog read it back from there.
void set_fill(QFrame* shape, const QColor& colour) {
    QPalette pal = shape->palette();
    // Without a colour group, setColor sets the active, inactive and disabled groups alike. A
    // shape that is disabled because its transparency switch is off thus shows, and gives back,
    // the same colour as an enabled one.
    pal.setColor(QPalette::Window, colour);
    shape->setPalette(pal);
}

QFrame* make_shape(QWidget* parent, const char* name) {
    auto* f = make_control<QFrame>(parent, name, "TShape");
    f->setFrameShape(QFrame::Box);
    // A child widget does not paint its Window colour by itself; without this the shape would be
    // an empty frame whatever set_fill stores.
    f->setAutoFillBackground(true);
    f->setFixedSize(40, 22);
    set_fill(f, Qt::white);
    return f;
}

QLabel* make_label(QWidget* parent, const char* name, const char* text) {
    auto* l = make_control<QLabel>(parent, name, "TLabel");
    l->setText(QString::fromLatin1(text));
    return l;
}

// Works for any widget class with a setText, here check boxes, radio buttons, push buttons and
// SisterRadio. The caption is read as Latin-1, so it cannot hold characters outside that set.
template <class W>
W* make_captioned(QWidget* parent, const char* name, const char* vcl_class, const char* text) {
    auto* w = make_control<W>(parent, name, vcl_class);
    w->setText(QString::fromLatin1(text));
    return w;
}

// The text here and the value given to make_updown are separate arguments. The page builders pass
// the same number to both, such as "72" and 72, so that field and arrows agree from the start.
QLineEdit* make_number_edit(QWidget* parent, const char* name, const char* text) {
    auto* e = make_control<QLineEdit>(parent, name, "TEdit");
    e->setText(QString::fromLatin1(text));
    return e;
}

// The position of an item is its meaning: ReadSettings stores the index, not the text. Adding or
// moving items in the middle of a list changes what existing settings select.
QComboBox* make_list(QWidget* parent, const char* name, std::initializer_list<const char*> items) {
    auto* c = make_control<QComboBox>(parent, name, "TComboBox");
    for (const char* i : items) c->addItem(QString::fromLatin1(i));
    c->setCurrentIndex(0);
    return c;
}

// The arrows of a number edit: from low to high, at value.
TUpDown* make_updown(QWidget* parent, const char* name, int low, int high, int value) {
    auto* ud = make_control<TUpDown>(parent, name, "TUpDown");
    ud->setRange(low, high);
    ud->setValue(value);
    return ud;
}

// An edit with its up-down and a unit label in one row.
QHBoxLayout* number_row(QLineEdit* edit, TUpDown* updown, QLabel* unit) {
    auto* row = NumberField(edit, updown);
    if (unit != nullptr) {
        row->addSpacing(6);
        row->addWidget(unit);
    }
    row->addStretch(1);
    return row;
}

// One of two radio buttons that stand for one yes/no setting. Unchecking one from code (the
// settings exchange writes only the first) checks its sister, where a pair of exclusive radio
// buttons would refuse it and keep the old value. A click never unchecks it.
class SisterRadio : public QRadioButton {
public:
    using QRadioButton::QRadioButton;
    QRadioButton* sister = nullptr;

protected:
    void nextCheckState() override { setChecked(true); }
};

// Needs both buttons alive and is called before either is checked. With automatic exclusion off,
// the two handlers alone keep exactly one button checked from the first setChecked on.
void pair_sisters(SisterRadio* a, SisterRadio* b) {
    a->setAutoExclusive(false);
    b->setAutoExclusive(false);
    a->sister = b;
    b->sister = a;
    for (SisterRadio* r : {a, b})
        QObject::connect(r, &QRadioButton::toggled, r, [r](bool on) {
            // The test ends the mutual calls. Example: setChecked(false) on "Auto" finds its
            // sister also off and checks it; the sister's own handler then sees "Auto" off while
            // it is on itself, which is the wanted state, and does nothing more.
            if (r->sister->isChecked() == on) r->sister->setChecked(!on);
        });
}

// A page of the window: a group box in the page area.
QGroupBox* make_page(QWidget* area, const char* name, const char* caption) {
    // The captions are written with a blank on either side for the frame of the group box. The
    // tree shows them trimmed, and trvAditionalChange compares the trimmed forms.
    auto* gb = make_control<QGroupBox>(area, name, "TGroupBox");
    gb->setTitle(QString::fromLatin1(caption));
    return gb;
}

// The GIF and PNG pages share their first rows: the transparency switch, its two choices, the
// colour button with its shape and the interlace switch. The grid is the page's layout.
QGridLayout* transparency_rows(QGroupBox* gb, const char* trans, const char* trans_text,
                               const char* autoname, const char* colname, const char* btn,
                               const char* shape, const char* inter, const char* inter_text,
                               QCheckBox*& cbTrans, QRadioButton*& rbAuto, QRadioButton*& rbColor,
                               QPushButton*& btnColor, QFrame*& pnlColor, QCheckBox*& cbInter) {
    // The last six parameters are references to the window's member pointers, so these assignments
    // are what fills the members. They have to be set before connect_signals uses them.
    cbTrans = make_captioned<QCheckBox>(gb, trans, "TCheckBox", trans_text);
    auto* sister_auto = make_captioned<SisterRadio>(gb, autoname, "TRadioButton", "Auto");
    auto* sister_colour =
        make_captioned<SisterRadio>(gb, colname, "TRadioButton", "Use this color");
    pair_sisters(sister_auto, sister_colour);
    // Checked only after pairing, so the pair starts with one button on. The members below have
    // the plain QRadioButton type; the sister behaviour still works through them because it hangs
    // on the toggled signal and a virtual method.
    sister_auto->setChecked(true);
    rbAuto = sister_auto;
    rbColor = sister_colour;
    btnColor = make_captioned<QPushButton>(gb, btn, "TButton", "Color...");
    btnColor->setAutoDefault(false);
    pnlColor = make_shape(gb, shape);
    cbInter = make_captioned<QCheckBox>(gb, inter, "TCheckBox", inter_text);
    // The switch starts unchecked, and toggled comes only with a change, so the state that belongs
    // to "off" has to be set by hand here.
    for (QWidget* w : std::initializer_list<QWidget*>{rbAuto, rbColor, btnColor, pnlColor})
        w->setEnabled(false);
    auto* g = new QGridLayout(gb);
    g->addWidget(cbTrans, 0, 0, 1, 3);
    g->addWidget(rbAuto, 1, 0, 1, 3);
    g->addWidget(rbColor, 2, 0);
    g->addWidget(btnColor, 2, 1);
    g->addWidget(pnlColor, 2, 2);
    g->addWidget(cbInter, 3, 0, 1, 3);
    g->setColumnMinimumWidth(0, 130);
    g->setColumnStretch(3, 1);
    g->setContentsMargins(18, 12, 12, 12);
    // Rows 0 to 3 are taken. The caller goes on from row 4: the GIF page puts its stretch there,
    // the PNG page its compression level and then the stretch in row 5.
    return g;
}

// A page of one check box.
void single_check_page(QWidget* area, const char* gbname, const char* caption, const char* name,
                       const char* text, QGroupBox*& gb, QCheckBox*& cb) {
    gb = make_page(area, gbname, caption);
    cb = make_captioned<QCheckBox>(gb, name, "TCheckBox", text);
    auto* v = new QVBoxLayout(gb);
    v->addWidget(cb);
    v->addStretch(1);
}

// A page of one compression list under its label.
void compression_page(QWidget* area, const char* gbname, const char* caption, const char* lbname,
                      const char* combo, std::initializer_list<const char*> items, QGroupBox*& gb,
                      QLabel*& lb, QComboBox*& cmb) {
    gb = make_page(area, gbname, caption);
    lb = make_label(gb, lbname, "Compression type");
    cmb = make_list(gb, combo, items);
    auto* v = new QVBoxLayout(gb);
    v->addWidget(lb);
    v->addWidget(cmb);
    v->addStretch(1);
}

}  // namespace

// The order matters. create_layout arranges the pages and buttons made by create_widgets, and
// connect_signals comes last so that the initial texts and checks do not run slots that reach for
// controls not yet created.
TfAdditional::TfAdditional(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
    setObjectName("fAdditional");
    setWindowTitle("Advanced settings");
    setModal(true);
    create_widgets();
    create_layout();
    connect_signals();
}

void TfAdditional::create_widgets() {
    trvAditional = make_control<QTreeWidget>(this, "trvAditional", "TTreeView");
    trvAditional->setHeaderHidden(true);
    trvAditional->setRootIsDecorated(false);
    trvAditional->setEditTriggers(QAbstractItemView::NoEditTriggers);
    trvAditional->setFixedWidth(190);
    btnOK = make_captioned<QPushButton>(this, "btnOK", "TButton", "OK");
    btnCancel = make_captioned<QPushButton>(this, "btnCancel", "TButton", "Cancel");
    // Enter in the mask edit must not close the window.
    btnOK->setAutoDefault(false);
    btnCancel->setAutoDefault(false);
    // The pages are created as children of this area, so it has to exist before create_pages. Its
    // layout follows in create_layout.
    m_page_area = new QWidget(this);
    create_pages();
    // The nodes are made from m_pages in its order, so node i and m_pages[i] belong together.
    // SelectPage and ApplyLanguageCaptions count on that.
    for (QGroupBox* gb : m_pages) {
        auto* item = new QTreeWidgetItem(trvAditional);
        item->setText(0, gb->title().trimmed());
    }
    create_menu();
    // The tree would pick its first node when it takes the focus; the page shown at first is
    // the colour page, so its node is the current one.
    {
        const QSignalBlocker quiet(trvAditional);
        // The index is looked up instead of written as a number, so it follows when pages are
        // inserted. At present the colour page stands at index 10.
        const auto colour_page =
            std::find(m_pages.begin(), m_pages.end(), gbOutputColor) - m_pages.begin();
        trvAditional->setCurrentItem(trvAditional->topLevelItem(static_cast<int>(colour_page)));
    }

    // These labels are never shown; they hold texts that can be replaced by a translation.
    // ApplyLanguageCaptions copies the first six to the menu, and CopyTagTexts copies the other
    // six to the strings that build the tags. The table holds the addresses of the member
    // pointers, so one loop can create the labels and store them.
    const struct {
        QLabel** label;
        const char* name;
        const char* text;
    } hidden[] = {
        {&Label2, "Label2", "Original filename"},
        {&Label4, "Label4", "Original extention"},
        {&Label5, "Label5", "Number"},
        {&Label6, "Label6", "Multipage number"},
        {&Label8, "Label8", "Date"},
        {&Label10, "Label10", "Time"},
        {&Label11, "Label11", "<TIME:"},
        {&Label12, "Label12", "<DATE:"},
        {&Label13, "Label13", "<PAGE:"},
        {&Label14, "Label14", "<EXT>"},
        {&Label15, "Label15", "<filename>"},
        {&Label16, "Label16", "page"},
    };
    for (const auto& h : hidden) {
        *h.label = make_label(this, h.name, h.text);
        (*h.label)->hide();
    }
}

// The sixteen pages in the tree's order.
void TfAdditional::create_pages() {
    QWidget* a = m_page_area;
    create_jpg_page();
    create_gif_page();
    create_png_page();
    single_check_page(a, "gbBMP", " BMP settings ", "cbBMPCompressed", "Create a compressed BMP",
                      gbBMP, cbBMPCompressed);
    // The index in this list is the value of TIFCompression in the settings, so "No compression"
    // is 0 and "LZW" is 7. New kinds belong at the end if stored settings are to keep their
    // meaning.
    compression_page(a, "gbTIF", " TIF settings ", "lbCompressionType", "cmbTIFCompressioin",
                     {"No compression", "Huffman", "PackBits (RLE)", "CCITT Group 3, 1D",
                      "CCITT Group 3, 2D", "CCITT Group 4, 2D", "JPEG", "LZW"},
                     gbTIF, lbCompressionType, cmbTIFCompressioin);
    single_check_page(a, "gbPCX", " PCX settings ", "cbPCXCompressed", "Create a compressed PCX",
                      gbPCX, cbPCXCompressed);
    single_check_page(a, "gbTGA", " TGA settings ", "cbTGACompressed", "Create a compressed TGA",
                      gbTGA, cbTGACompressed);
    create_jp2_page();
    // PDFCompression is likewise the index in this list. The numbers differ from those of the TIF
    // list: "JPEG" is 4 here and 6 there, so the two settings cannot be exchanged.
    compression_page(a, "gbPDF", " PDF settings ", "lbCompressionType1", "cmbPDFCompressioin",
                     {"No compression", "PackBits (RLE)", "CCITT Group 3", "CCITT Group 4", "JPEG"},
                     gbPDF, lbCompressionType1, cmbPDFCompressioin);
    create_multipage_page();
    create_color_page();
    create_dpi_page();
    single_check_page(a, "gbAlphaChannel", " Alpha channel ", "cbCopyAlpha",
                      "Copy alpha channel from original file", gbAlphaChannel, cbCopyAlpha);
    single_check_page(a, "gbIPTC", " IPTC information ", "cbCopyIPTC",
                      "Copy IPTC information from original file", gbIPTC, cbCopyIPTC);
    single_check_page(a, "gbEXIF", " EXIF information ", "cbCopyEXIF",
                      "Copy EXIF information from original file", gbEXIF, cbCopyEXIF);
    create_rename_page();

    // A page has to be entered here as well as created: the tree nodes, the shared place in the
    // layout, the common size and the switching between pages are all driven by this array. It is
    // filled after the builders because it copies the pointers they set.
    m_pages = {gbJPG,           gbGIF,       gbPNG,          gbBMP,  gbTIF,
               gbPCX,           gbTGA,       gbJP2,          gbPDF,  gbMultipageSettings,
               gbOutputColor,   gbOutputDpi, gbAlphaChannel, gbIPTC, gbEXIF,
               gbModifyFileName};
    // Until a node is chosen the colour page shows.
    for (QGroupBox* gb : m_pages) gb->setVisible(gb == gbOutputColor);
}

void TfAdditional::create_jpg_page() {
    gbJPG = make_page(m_page_area, "gbJPG", " JPG settings ");
    lbJPGQuality = make_label(gbJPG, "lbJPGQuality", "Quality");
    eJPGQuality = make_number_edit(gbJPG, "eJPGQuality", "72");
    udJPGQuality = make_updown(gbJPG, "udJPGQuality", 1, 100, 72);
    lbJPGPercent = make_label(gbJPG, "lbJPGPercent", "%");
    cbJPGProgress =
        make_captioned<QCheckBox>(gbJPG, "cbJPGProgress", "TCheckBox", "Create a progressive JPG");
    lbJPGColor = make_label(gbJPG, "lbJPGColor", "Color model");
    // The index is stored as JPGColorSpace, which fixes the order of the items.
    cmbJPGColor = make_list(gbJPG, "cmbJPGColor", {"YCbCr", "CMYK", "RGB", "YCbCrK", "GRAY"});
    auto* g = new QGridLayout(gbJPG);
    g->addWidget(lbJPGQuality, 0, 0);
    g->addLayout(number_row(eJPGQuality, udJPGQuality, lbJPGPercent), 0, 1);
    g->addWidget(cbJPGProgress, 1, 0, 1, 2);
    g->addWidget(lbJPGColor, 2, 0);
    g->addWidget(cmbJPGColor, 2, 1);
    g->setRowStretch(3, 1);
    g->setColumnStretch(1, 1);
}

void TfAdditional::create_gif_page() {
    gbGIF = make_page(m_page_area, "gbGIF", " GIF settings ");
    // transparency_rows returns the page's grid, and the chained call gives the spare height to
    // the empty row below the four used ones, so that the controls stay at the top.
    transparency_rows(gbGIF, "cbGIFTrans", "Make a transparent GIF", "rbGIFAuto", "rbGIFColor",
                      "btnGIFColor", "pnlGIFColor", "cbGIFInter", "Create an interlaced GIF",
                      cbGIFTrans, rbGIFAuto, rbGIFColor, btnGIFColor, pnlGIFColor, cbGIFInter)
        ->setRowStretch(4, 1);
}

void TfAdditional::create_png_page() {
    gbPNG = make_page(m_page_area, "gbPNG", " PNG settings ");
    QGridLayout* g =
        transparency_rows(gbPNG, "cbPNGTrans", "Make a transparent PNG", "rbPNGAuto", "rbPNGColor",
                          "btnPNGColor", "pnlPNGColor", "cbPNGInter", "Create an interlaced PNG",
                          cbPNGTrans, rbPNGAuto, rbPNGColor, btnPNGColor, pnlPNGColor, cbPNGInter);
    // The transparency switch does not reach the PNG colour shape.
    pnlPNGColor->setEnabled(true);
    lbPNGLevel = make_label(gbPNG, "lbPNGLevel", "PNG compression level");
    ePNGLevel = make_number_edit(gbPNG, "ePNGLevel", "7");
    udPNGLevel = make_updown(gbPNG, "udPNGLevel", 0, 9, 7);
    g->addWidget(lbPNGLevel, 4, 0);
    g->addLayout(number_row(ePNGLevel, udPNGLevel, nullptr), 4, 1, 1, 2);
    g->setRowStretch(5, 1);
}

void TfAdditional::create_jp2_page() {
    gbJP2 = make_page(m_page_area, "gbJP2", " JP2 settings ");
    lbJP2Quality = make_label(gbJP2, "lbJP2Quality", "JPEG 2000 quality");
    eJP2Quality = make_number_edit(gbJP2, "eJP2Quality", "75");
    udJP2Quality = make_updown(gbJP2, "udJP2Quality", 1, 100, 75);
    lbJP2Percent = make_label(gbJP2, "lbJP2Percent", "%");
    auto* g = new QGridLayout(gbJP2);
    g->addWidget(lbJP2Quality, 0, 0);
    g->addLayout(number_row(eJP2Quality, udJP2Quality, lbJP2Percent), 0, 1);
    g->setRowStretch(1, 1);
    g->setColumnStretch(1, 1);
}

void TfAdditional::create_multipage_page() {
    // None of the three is checked here. Until ShowSettings checks one, read_choice finds no
    // choice and leaves MultipageOption as it was. Sharing the group box as parent makes the
    // buttons exclude each other.
    gbMultipageSettings = make_page(m_page_area, "gbMultipageSettings", " Multipage settings ");
    cbConvertOneToOne =
        make_captioned<QRadioButton>(gbMultipageSettings, "cbConvertOneToOne", "TRadioButton",
                                     "Convert each multipage file to another");
    cbSaveAllToOne =
        make_captioned<QRadioButton>(gbMultipageSettings, "cbSaveAllToOne", "TRadioButton",
                                     "Save all processed files to one file");
    cbSaveSeparately =
        make_captioned<QRadioButton>(gbMultipageSettings, "cbSaveSeparately", "TRadioButton",
                                     "Save every page as a separate file");
    auto* v = new QVBoxLayout(gbMultipageSettings);
    v->addWidget(cbConvertOneToOne);
    v->addWidget(cbSaveAllToOne);
    v->addWidget(cbSaveSeparately);
    v->addStretch(1);
}

void TfAdditional::create_color_page() {
    gbOutputColor = make_page(m_page_area, "gbOutputColor", " Output color resolution ");
    rbUseOptimum = make_captioned<QRadioButton>(gbOutputColor, "rbUseOptimum", "TRadioButton",
                                                "Use optimum number of colors");
    rbUseDefined = make_captioned<QRadioButton>(gbOutputColor, "rbUseDefined", "TRadioButton",
                                                "Use the following number of colors");
    rbUseOrifinal = make_captioned<QRadioButton>(gbOutputColor, "rbUseOrifinal", "TRadioButton",
                                                 "Use colors of original file");
    // No slot is connected yet, so checking this button does not reach colour_choice_changed; the
    // colour list is disabled by hand below to match.
    rbUseOrifinal->setChecked(true);
    // Entries 0 to 7 stand for 1 to 8 bits in one sample, and entry 8 for three samples of 8 bits.
    // ReadSettings and ShowSettings compute with these positions, so the order is fixed.
    cmbColorRes = make_list(
        gbOutputColor, "cmbColorRes",
        {"2 colors (1 bit image)", "4 colors (2 bits image)", "8 colors (3 bits image)",
         "16 colors (4 bits image)", "32 colors (5 bits image)", "64 colors (6 bits image)",
         "128 colors (7 bits image)", "256 colors (8 bits image)", "True color  (24 bits image)"});
    cmbColorRes->setEnabled(false);
    auto* v = new QVBoxLayout(gbOutputColor);
    v->addWidget(rbUseOptimum);
    v->addWidget(rbUseDefined);
    auto* indent = new QHBoxLayout;
    indent->addSpacing(22);
    indent->addWidget(cmbColorRes, 1);
    v->addLayout(indent);
    v->addWidget(rbUseOrifinal);
    v->addStretch(1);
}

void TfAdditional::create_dpi_page() {
    // The two buttons are not tied to the number fields: X and Y stay editable, and ReadSettings
    // copies them, whichever button is checked. DPIOption records the choice.
    gbOutputDpi = make_page(m_page_area, "gbOutputDpi", " Output dpi resolution ");
    rbUseDefinedDpi = make_captioned<QRadioButton>(gbOutputDpi, "rbUseDefinedDpi", "TRadioButton",
                                                   "Use the following values");
    rbUseOriginalDpi = make_captioned<QRadioButton>(gbOutputDpi, "rbUseOriginalDpi", "TRadioButton",
                                                    "Use values of original file");
    rbUseOriginalDpi->setChecked(true);
    lbXdpi = make_label(gbOutputDpi, "lbXdpi", "X:");
    eXdpi = make_number_edit(gbOutputDpi, "eXdpi", "72");
    udXdpi = make_updown(gbOutputDpi, "udXdpi", 0, 32767, 72);
    lbDpi = make_label(gbOutputDpi, "lbDpi", "dpi");
    lbYdpi = make_label(gbOutputDpi, "lbYdpi", "Y:");
    eYdpi = make_number_edit(gbOutputDpi, "eYdpi", "72");
    udYdpi = make_updown(gbOutputDpi, "udYdpi", 0, 32767, 72);
    lbDpi1 = make_label(gbOutputDpi, "lbDpi1", "dpi");
    auto* g = new QGridLayout(gbOutputDpi);
    g->addWidget(rbUseDefinedDpi, 0, 0, 1, 3);
    g->addWidget(lbXdpi, 1, 1);
    g->addLayout(number_row(eXdpi, udXdpi, lbDpi), 1, 2);
    g->addWidget(lbYdpi, 2, 1);
    g->addLayout(number_row(eYdpi, udYdpi, lbDpi1), 2, 2);
    g->addWidget(rbUseOriginalDpi, 3, 0, 1, 3);
    g->setColumnMinimumWidth(0, 22);
    g->setColumnStretch(2, 1);
    g->setRowStretch(4, 1);
}

void TfAdditional::create_rename_page() {
    gbModifyFileName = make_page(m_page_area, "gbModifyFileName", " Modify filename ");
    QGroupBox* m = gbModifyFileName;
    cbModify =
        make_captioned<QCheckBox>(m, "cbModify", "TCheckBox", "Modify filename of created file");
    lbMask = make_label(m, "lbMask", "Mask");
    eMask = make_control<QLineEdit>(m, "eMask", "TEdit");
    // The starting mask consists of the file name tag alone. ShowSettings replaces it with the
    // stored mask.
    eMask->setText("<filename>");
    sbAdd = make_control<QToolButton>(m, "sbAdd", "TSpeedButton");
    sbAdd->setText("+");
    sbAdd->setToolTip("Add action");
    lbCounter = make_label(m, "lbCounter", "Change counter start value to");
    eCounter = make_number_edit(m, "eCounter", "0");
    udCounter = make_updown(m, "udCounter", 0, 32767, 0);
    lbExample = make_label(m, "lbExample", "Example:");
    Panel1 = make_control<QLabel>(m, "Panel1", "TPanel");
    // This text is more than a caption: eMaskChange takes it as the sample name from which the
    // example in Panel2 is built.
    Panel1->setText("filename.jpg");
    lbArrow = make_label(m, "lbArrow", "->");
    Panel2 = make_control<QLabel>(m, "Panel2", "TPanel");
    Panel2->setText("filename.jpg");
    for (QLabel* p : {Panel1, Panel2}) {
        p->setFrameShape(QFrame::Panel);
        p->setFrameShadow(QFrame::Sunken);
        p->setAlignment(Qt::AlignCenter);
        p->setMinimumWidth(130);
        p->setMinimumHeight(24);
    }
    // The same ten controls are listed again in cbModifyClick. A control that depends on the
    // switch has to be in both lists, or it would start in the wrong state or stay in it.
    for (QWidget* w :
         std::initializer_list<QWidget*>{lbMask, eMask, sbAdd, lbCounter, eCounter, udCounter,
                                         lbExample, Panel1, lbArrow, Panel2})
        w->setEnabled(false);
    auto* g = new QGridLayout(m);
    g->addWidget(cbModify, 0, 0, 1, 3);
    g->addWidget(lbMask, 1, 0, 1, 3);
    auto* mask_row = new QHBoxLayout;
    mask_row->setSpacing(2);
    mask_row->addWidget(eMask, 1);
    mask_row->addWidget(sbAdd);
    g->addLayout(mask_row, 2, 0, 1, 3);
    g->addWidget(lbCounter, 3, 0, 1, 3);
    g->addLayout(number_row(eCounter, udCounter, nullptr), 4, 0, 1, 3);
    g->addWidget(lbExample, 5, 0, 1, 3);
    g->addWidget(Panel1, 6, 0);
    g->addWidget(lbArrow, 6, 1, Qt::AlignCenter);
    g->addWidget(Panel2, 6, 2);
    g->setColumnStretch(0, 1);
    g->setColumnStretch(2, 1);
    g->setRowStretch(7, 1);
}

void TfAdditional::create_menu() {
    // The action's parent is the window, because adding an action to a menu does not hand over its
    // ownership. The same holds for the submenus made below.
    auto item = [this](QMenu* menu, const char* name, const QString& text) {
        auto* a = new QAction(text, this);
        a->setObjectName(QString::fromLatin1(name));
        a->setProperty(kVclClassProperty, QStringLiteral("TMenuItem"));
        menu->addAction(a);
        return a;
    };
    auto submenu = [this](QMenu* menu, const char* name, const QString& title) {
        auto* sub = new QMenu(title, this);
        sub->setObjectName(QString::fromLatin1(name));
        sub->setProperty(kVclClassProperty, QStringLiteral("TMenuItem"));
        menu->addMenu(sub);
        return sub;
    };
    pmRenameTags = new QMenu(this);
    pmRenameTags->setObjectName("pmRenameTags");
    pmRenameTags->setProperty(kVclClassProperty, QStringLiteral("TPopupMenu"));
    Originfilename1 = item(pmRenameTags, "Originfilename1", "Original filename");
    extention1 = item(pmRenameTags, "extention1", "Original extention");
    Number1 = item(pmRenameTags, "Number1", "Number");
    Multypagenumber1 = item(pmRenameTags, "Multypagenumber1", "Multipage number");
    Date1 = submenu(pmRenameTags, "Date1", "Date");
    for (int i = 0; i < 8; ++i) {
        // The object names count from 1, the array from 0: pmDateItems[0] is "pmDateItem1".
        const std::string name = "pmDateItem" + std::to_string(i + 1);
        pmDateItems[i] = item(Date1, name.c_str(), QString::fromLatin1(kDateFormats[i]));
    }
    ime1 = submenu(pmRenameTags, "ime1", "Time");
    for (int i = 0; i < 4; ++i) {
        const std::string name = "pmTimeItem" + std::to_string(i + 1);
        pmTimeItems[i] = item(ime1, name.c_str(), QString::fromLatin1(kTimeFormats[i]));
    }
}

void TfAdditional::create_layout() {
    // All pages share cell (0, 0). That works because a layout passes over hidden widgets and
    // trvAditionalChange keeps one page showing.
    auto* area = new QGridLayout(m_page_area);
    area->setContentsMargins(0, 0, 0, 0);
    // Every page takes the same place, centred beside the tree.
    for (QGroupBox* gb : m_pages) area->addWidget(gb, 0, 0, Qt::AlignCenter);

    auto* body = new QHBoxLayout;
    body->addWidget(trvAditional);
    body->addWidget(m_page_area, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* top = new QVBoxLayout(this);
    top->addLayout(body, 1);
    top->addLayout(buttons);
    // Comes last, since fit_pages activates the window's layout and asks for its size hint, which
    // need the layout installed and filled.
    fit_pages();
}

// Runs once at creation and again after each change of language. It starts from the constants
// every time, so the pages also shrink back when the new captions are shorter.
void TfAdditional::fit_pages() {
    // A caption longer than the page (a translated one) widens every page, so that it reads
    // whole and the window keeps one size whichever page shows.
    QSize page(kPageWidth, kPageHeight);
    for (QGroupBox* gb : m_pages) {
        // Lifts the fixed size that an earlier call has set before measuring anew.
        gb->setMinimumSize(0, 0);
        gb->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        // expandedTo takes the larger value in each direction. A page asking for 400 x 230 turns
        // 360 x 250 into 400 x 250, and all pages get that size.
        page = page.expandedTo(gb->sizeHint());
    }
    for (QGroupBox* gb : m_pages) gb->setFixedSize(page);
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // The layout has to take in the new page sizes first; otherwise the size hint in the next line
    // could still be that of the old ones.
    layout()->activate();
    setFixedSize(QSize(kWindowWidth, kWindowHeight).expandedTo(sizeHint()));
}

// "72" refills every field but the JPEG quality, which gets "75".
void TfAdditional::connect_numeric(QLineEdit* Edit, TUpDown* UpDown) {
    // The limits are taken from the arrows, so the range of a field is written in one place, its
    // make_updown call.
    new TNumericEdit(this, Edit, UpDown, nullptr, UpDown->minimum(), UpDown->maximum(),
                     Edit == eJPGQuality ? QStringLiteral("75") : QStringLiteral("72"));
}

void TfAdditional::connect_signals() {
    connect(trvAditional, &QTreeWidget::currentItemChanged, this,
            &TfAdditional::trvAditionalChange);
    connect(btnOK, &QPushButton::clicked, this, &TfAdditional::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfAdditional::btnCancelClick);
    // A change of choice emits toggled twice, once for the button going off and once for the one
    // going on. The slots only read the current state again, so the double call does no harm.
    connect(rbUseOptimum, &QRadioButton::toggled, this, &TfAdditional::rbUseOptimumClick);
    connect(rbUseDefined, &QRadioButton::toggled, this, &TfAdditional::rbUseDefinedClick);
    connect(rbUseOrifinal, &QRadioButton::toggled, this, &TfAdditional::rbUseOrifinalClick);
    connect(cbGIFTrans, &QCheckBox::toggled, this, &TfAdditional::cbGIFTransClick);
    connect(cbPNGTrans, &QCheckBox::toggled, this, &TfAdditional::cbPNGTransClick);
    connect(btnGIFColor, &QPushButton::clicked, this, &TfAdditional::btnGIFColorClick);
    connect(btnPNGColor, &QPushButton::clicked, this, &TfAdditional::btnPNGColorClick);
    connect(cbModify, &QCheckBox::toggled, this, &TfAdditional::cbModifyClick);
    connect(eMask, &QLineEdit::textChanged, this, &TfAdditional::eMaskChange);
    connect(sbAdd, &QToolButton::clicked, this, &TfAdditional::sbAddClick);
    connect(Originfilename1, &QAction::triggered, this, &TfAdditional::Originfilename1Click);
    connect(extention1, &QAction::triggered, this, &TfAdditional::extention1Click);
    connect(Number1, &QAction::triggered, this, &TfAdditional::Number1Click);
    connect(Multypagenumber1, &QAction::triggered, this, &TfAdditional::Multypagenumber1Click);
    // The items share one slot, which needs to know the chosen item for its text; the lambda
    // passes it along.
    for (QAction* a : pmDateItems)
        connect(a, &QAction::triggered, this, [this, a] { pmDateItem1Click(a); });
    for (QAction* a : pmTimeItems)
        connect(a, &QAction::triggered, this, [this, a] { pmTimeItem1Click(a); });

    connect_numeric(eXdpi, udXdpi);
    connect_numeric(eYdpi, udYdpi);
    connect_numeric(eCounter, udCounter);
    connect_numeric(eJPGQuality, udJPGQuality);
    connect_numeric(ePNGLevel, udPNGLevel);
    connect_numeric(eJP2Quality, udJP2Quality);
    // The example depends on the start number as well as on the mask, so both edits lead to
    // eMaskChange.
    connect(eCounter, &QLineEdit::textChanged, this, &TfAdditional::eMaskChange);
}

// ---- Colour shapes ----

QColor TfAdditional::GIFColor() const { return pnlGIFColor->palette().color(QPalette::Window); }
// Enough to change the colour: the shape's palette is both its display and its storage.
void TfAdditional::SetGIFColor(const QColor& Color) { set_fill(pnlGIFColor, Color); }
QColor TfAdditional::PNGColor() const { return pnlPNGColor->palette().color(QPalette::Window); }
void TfAdditional::SetPNGColor(const QColor& Color) { set_fill(pnlPNGColor, Color); }

// ---- Settings exchange ----

namespace {

void read_int(const QLineEdit* e, int& field) {
    // If the conversion throws, the field keeps its old value, as the assignment is not reached.
    field = platform::StrToInt(e->text().toStdString());
}
// A combo with no selection leaves the field alone.
void read_index(const QComboBox* c, int& field) {
    if (c->currentIndex() >= 0) field = c->currentIndex();
}
// An index out of a combo's range (a hand-edited settings file) selects nothing: no code
// downstream indexes a table with it.
void show_index(QComboBox* c, int index) {
    // An index out of range leaves the combo at its earlier selection, which ReadSettings will
    // then store.
    if (index >= 0 && index < c->count()) c->setCurrentIndex(index);
}
// QColor gives each channel as 0 to 255, so the casts lose nothing. An alpha value is dropped.
void read_color(const QColor& c, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) {
    r = static_cast<std::uint8_t>(c.red());
    g = static_cast<std::uint8_t>(c.green());
    b = static_cast<std::uint8_t>(c.blue());
}
// The first checked button of a group gives its option number; none leaves the field.
void read_choice(std::initializer_list<std::pair<const QRadioButton*, int>> buttons, int& field) {
    for (const auto& [button, option] : buttons) {
        if (button->isChecked()) {
            field = option;
            return;
        }
    }
}
QString num(int v) { return QString::number(v); }

}  // namespace

// Writes the fields that have a control here and leaves the others in s alone. A number text that
// cannot be converted ends the copy by an exception, with the fields before it already written;
// btnOKClick catches what its handlers let through.
void TfAdditional::ReadSettings(TMainSettings& s) const {
    s.GIFTransparent = cbGIFTrans->isChecked();
    s.GIFAutoTransp = rbGIFAuto->isChecked();
    read_color(GIFColor(), s.GIFColorRed, s.GIFColorGreen, s.GIFColorBlue);
    s.GIFInterlaced = cbGIFInter->isChecked();

    read_int(eJPGQuality, s.JPGQuality);
    s.JPGProgressive = cbJPGProgress->isChecked();
    read_index(cmbJPGColor, s.JPGColorSpace);

    read_index(cmbTIFCompressioin, s.TIFCompression);
    read_index(cmbPDFCompressioin, s.PDFCompression);

    s.PNGTransparent = cbPNGTrans->isChecked();
    s.PNGAutoTransp = rbPNGAuto->isChecked();
    read_color(PNGColor(), s.PNGColorRed, s.PNGColorGreen, s.PNGColorBlue);
    s.PNGInterlaced = cbPNGInter->isChecked();
    read_int(ePNGLevel, s.PNGCompression);

    s.BMPCompression = cbBMPCompressed->isChecked();
    s.PCXCompression = cbPCXCompressed->isChecked();
    s.TGACompression = cbTGACompressed->isChecked();

    read_int(eJP2Quality, s.JP2Quality);

    s.ModifyFilename = cbModify->isChecked();
    s.Mask = eMask->text().toStdString();
    // A negative start number becomes 0: "-5" gives 0, "12" gives 12.
    s.StartNumber = std::max(
        0, platform::StrToInt(eCounter->text().toStdString()));  // as a settings file reads it

    read_choice({{cbConvertOneToOne, 1}, {cbSaveAllToOne, 2}, {cbSaveSeparately, 3}},
                s.MultipageOption);
    // The option numbers do not follow the order of the buttons on the page. They have to agree
    // with those in ShowColorChoice.
    read_choice({{rbUseOrifinal, 1}, {rbUseDefined, 3}, {rbUseOptimum, 2}}, s.ColorsOption);
    if (const int i = cmbColorRes->currentIndex(); i >= 0) {
        // Entry 3, "16 colors", gives 4 bits and 1 sample. Entries 7 and 8 both give 8 bits, and
        // the sample count of 1 or 3 tells them apart.
        s.BitsPerSample = i == 8 ? 8 : i + 1;
        s.SamplesPerPixel = i == 8 ? 3 : 1;
    }

    read_choice({{rbUseOriginalDpi, 1}, {rbUseDefinedDpi, 2}}, s.DPIOption);
    read_int(eXdpi, s.XDpi);
    read_int(eYdpi, s.YDpi);

    s.CopyAlpha = cbCopyAlpha->isChecked();
    s.CopyIPTC = cbCopyIPTC->isChecked();
    s.CopyEXIF = cbCopyEXIF->isChecked();
}

void TfAdditional::ShowSettings(const TMainSettings& Source) {
    // The copy is needed because filling the controls runs their slots, and those write to the
    // window's Settings. If the caller passes that very object, setting the counter below would
    // run eMaskChange, which stores the mask still in the edit over the new one before it has been
    // shown.
    const TMainSettings s = Source;
    cbGIFTrans->setChecked(s.GIFTransparent);
    // Writing "Auto" alone is enough: switching it off checks "Use this color" through the
    // handlers of pair_sisters.
    rbGIFAuto->setChecked(s.GIFAutoTransp);
    SetGIFColor(QColor(s.GIFColorRed, s.GIFColorGreen, s.GIFColorBlue));
    cbGIFInter->setChecked(s.GIFInterlaced);
    eJPGQuality->setText(num(s.JPGQuality));
    cbJPGProgress->setChecked(s.JPGProgressive);
    show_index(cmbJPGColor, s.JPGColorSpace);
    show_index(cmbTIFCompressioin, s.TIFCompression);
    show_index(cmbPDFCompressioin, s.PDFCompression);
    cbPNGTrans->setChecked(s.PNGTransparent);
    rbPNGAuto->setChecked(s.PNGAutoTransp);
    SetPNGColor(QColor(s.PNGColorRed, s.PNGColorGreen, s.PNGColorBlue));
    cbPNGInter->setChecked(s.PNGInterlaced);
    ePNGLevel->setText(num(s.PNGCompression));
    cbBMPCompressed->setChecked(s.BMPCompression);
    cbPCXCompressed->setChecked(s.PCXCompression);
    cbTGACompressed->setChecked(s.TGACompression);
    eJP2Quality->setText(num(s.JP2Quality));

    eCounter->setText(num(s.StartNumber));
    eMask->setText(QString::fromStdString(s.Mask));
    // Set after counter and mask, so that the toggled slot, when it runs, builds the example from
    // the new values. The slot also enables or disables the controls of the page.
    cbModify->setChecked(s.ModifyFilename);

    // Any other number leaves the buttons as they are.
    if (s.MultipageOption == 1)
        cbConvertOneToOne->setChecked(true);
    else if (s.MultipageOption == 2)
        cbSaveAllToOne->setChecked(true);
    else if (s.MultipageOption == 3)
        cbSaveSeparately->setChecked(true);

    // The reverse of the computation in ReadSettings: 4 bits in one sample give entry 3, and 8
    // bits in three samples give entry 8. Other combinations, such as two samples, stay at -1, and
    // show_index then leaves the list alone.
    int color_res = -1;
    if (s.BitsPerSample == 8 && s.SamplesPerPixel == 3)
        color_res = 8;
    else if (s.SamplesPerPixel == 1)
        color_res = s.BitsPerSample - 1;
    ShowColorChoice(s.ColorsOption, color_res);

    if (s.DPIOption == 1)
        rbUseOriginalDpi->setChecked(true);
    else if (s.DPIOption == 2)
        rbUseDefinedDpi->setChecked(true);
    eXdpi->setText(num(s.XDpi));
    eYdpi->setText(num(s.YDpi));
    cbCopyAlpha->setChecked(s.CopyAlpha);
    cbCopyIPTC->setChecked(s.CopyIPTC);
    cbCopyEXIF->setChecked(s.CopyEXIF);
}

// ColorRes is an index in the list, not a number of bits. The list is set even when the chosen
// option does not use it, so its value is there when the user switches to it.
void TfAdditional::ShowColorChoice(int ColorsOption, int ColorRes) {
    if (ColorsOption == 1)
        rbUseOrifinal->setChecked(true);
    else if (ColorsOption == 2)
        rbUseOptimum->setChecked(true);
    else if (ColorsOption == 3)
        rbUseDefined->setChecked(true);
    show_index(cmbColorRes, ColorRes);
}

// ---- Colour shapes ----

bool TfAdditional::pick_colour(QFrame* Shape) {
    const QColor chosen = QColorDialog::getColor(Shape->palette().color(QPalette::Window), this);
    // Cancelling the dialog gives an invalid colour; the shape then keeps the one it has.
    if (!chosen.isValid()) return false;
    set_fill(Shape, chosen);
    return true;
}

void TfAdditional::btnGIFColorClick() { pick_colour(pnlGIFColor); }
void TfAdditional::btnPNGColorClick() { pick_colour(pnlPNGColor); }

// ---- Pages ----

QGroupBox* TfAdditional::VisiblePage() const {
    // isHidden asks whether the page itself was hidden. isVisible would be false for all pages
    // while the window is not on screen, and this would then find none.
    for (QGroupBox* gb : m_pages)
        if (!gb->isHidden()) return gb;
    return nullptr;
}

void TfAdditional::SelectPage(int Index) {
    // An index outside the tree is ignored. Otherwise the page changes through the tree's signal,
    // the same way as after a click.
    if (Index < 0 || Index >= trvAditional->topLevelItemCount()) return;
    trvAditional->setCurrentItem(trvAditional->topLevelItem(Index));
}

void TfAdditional::trvAditionalChange() {
    const QTreeWidgetItem* node = trvAditional->currentItem();
    // Without a current node the page now showing stays.
    if (node == nullptr) return;
    for (QGroupBox* gb : m_pages) gb->hide();
    // Page and node are matched by text, so the titles have to differ from each other, and the
    // node texts have to be renewed whenever the titles change. A node with an outdated text would
    // match no page and leave the area empty.
    for (QGroupBox* gb : m_pages)
        if (gb->title().trimmed() == node->text(0)) gb->show();
}

// To be called after the titles and the hidden labels have received their new texts, since it only
// passes these on. The date and time formats in the menu are left out, because their captions go
// into the mask.
void TfAdditional::ApplyLanguageCaptions() {
    fit_pages();
    for (int i = 0; i < kPageCount && i < trvAditional->topLevelItemCount(); ++i)
        trvAditional->topLevelItem(i)->setText(0, m_pages[i]->title().trimmed());
    Originfilename1->setText(Label2->text());
    extention1->setText(Label4->text());
    Number1->setText(Label5->text());
    Multypagenumber1->setText(Label6->text());
    Date1->setTitle(Label8->text());
    ime1->setTitle(Label10->text());
}

// The menu slots read these strings and not the labels, so new label texts reach the mask only
// after this call. Tags already in the mask are not changed.
void TfAdditional::CopyTagTexts() {
    FilenameTag = Label15->text().toStdString();
    ExtTag = Label14->text().toStdString();
    PageTag = Label13->text().toStdString();
    DateTag = Label12->text().toStdString();
    TimeTag = Label11->text().toStdString();
    PageWord = Label16->text().toStdString();
}

// ---- Show, OK, Cancel ----

void TfAdditional::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Runs at each show, so the window is centred again and a position the user gave it earlier is
    // not kept.
    FormShow();
}

void TfAdditional::FormShow() {
    // The active window can be this dialog itself, which is why it is compared with this below.
    // Without a visible window to go by, the free area of the screen is used. Example: for a 620 x
    // 340 window over a centre at (800, 500), rect().center() is (309, 169) and the window moves
    // to (491, 331).
    QWidget* over = parentWidget() != nullptr ? parentWidget() : QApplication::activeWindow();
    if (over != nullptr && over != this && over->isVisible())
        move(over->frameGeometry().center() - rect().center());
    else if (QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());
    trvAditional->setFocus();
}

void TfAdditional::btnOKClick() {
    // The window disappears before the handlers run, so it does not stand on screen during their
    // work or behind an error message.
    hide();
    try {
        // Either handler may be unset. When saving throws, loading is skipped, the message is
        // shown and the window still ends as accepted.
        if (OnSaveToSettings) OnSaveToSettings();
        if (OnLoadFromSettings) OnLoadFromSettings();
    } catch (const std::exception& e) {
        if (ReportError) ReportError(QString::fromStdString(e.what()));
    }
    // Comes after the handlers, so whoever waits for the accepted or finished signal finds the
    // exchange already done.
    done(QDialog::Accepted);
}

// The controls keep what the user changed: the next copy into the settings takes it.
void TfAdditional::btnCancelClick() { close(); }

void TfAdditional::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Escape takes the same way as the Cancel button.
        close();
        return;
    }
    // Enter is dropped because QDialog would answer it by pressing a default button. An edit that
    // does not use the key passes it on to here.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return;
    QDialog::keyPressEvent(event);
}

// ---- Dependent controls ----

void TfAdditional::colour_choice_changed() { cmbColorRes->setEnabled(rbUseDefined->isChecked()); }
void TfAdditional::rbUseOptimumClick() { colour_choice_changed(); }
void TfAdditional::rbUseDefinedClick() { colour_choice_changed(); }
void TfAdditional::rbUseOrifinalClick() { colour_choice_changed(); }

// Connected to toggled, which setChecked emits as well, so ShowSettings also brings these controls
// into the right state.
void TfAdditional::cbGIFTransClick() {
    const bool on = cbGIFTrans->isChecked();
    for (QWidget* w :
         std::initializer_list<QWidget*>{rbGIFAuto, rbGIFColor, btnGIFColor, pnlGIFColor})
        w->setEnabled(on);
}

void TfAdditional::cbPNGTransClick() {
    const bool on = cbPNGTrans->isChecked();
    // The shape is missing from this list, unlike in the GIF slot, and stays enabled as
    // create_png_page left it.
    for (QWidget* w : std::initializer_list<QWidget*>{rbPNGAuto, rbPNGColor, btnPNGColor})
        w->setEnabled(on);
}

void TfAdditional::cbModifyClick() {
    const bool on = cbModify->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{lbMask, eMask, lbCounter, eCounter, udCounter,
                                                      lbExample, Panel1, Panel2, lbArrow, sbAdd})
        w->setEnabled(on);
    // Written at once and not on OK, as BuildOutputName works on Settings. It has to be set before
    // eMaskChange, or the example would show the result of the old switch position.
    Settings.ModifyFilename = on;
    eMaskChange();
}

// ---- Numeric edits ----

// ---- Mask and example ----

void TfAdditional::eMaskChange() {
    // Stored before the number is converted, so the new mask is kept even if the counter text
    // fails.
    Settings.Mask = eMask->text().toStdString();
    try {
        Settings.StartNumber = platform::StrToInt(eCounter->text().toStdString());
    } catch (const std::exception& e) {
        // The example keeps its last text; leaving the counter edit refills it.
        if (ReportError) ReportError(QString::fromStdString(e.what()));
        return;
    }
    // The slash turns the sample into a full path, "/filename.jpg", and ExtractFileName takes the
    // folder off the result again before it is shown.
    const std::string name = Settings.BuildOutputName("/" + Panel1->text().toStdString(), 0, 0, 0);
    Panel2->setText(qs(platform::ExtractFileName(name)));
}

void TfAdditional::InsertIntoERenameMask(const QString& Text) {
    // With the window hidden a menu item changes nothing.
    if (!isVisible()) return;
    // The caret is taken as it is: a mask longer than 255 characters gets the tag where the
    // caret stands, not at a wrapped position.
    const int p = std::clamp(eMask->cursorPosition(), 0, static_cast<int>(eMask->text().size()));
    QString mask = eMask->text();
    mask.insert(p, Text);
    // Emits textChanged, so eMaskChange renews Settings.Mask and the example without a further
    // call. Selected text is not replaced; the tag is added at the caret.
    eMask->setText(mask);
    // setText puts the caret at the end, so it is set again to stand just behind the tag. Example:
    // "#" inserted at position 0 of "<filename>" leaves the caret at 1, and a second tag follows
    // the first.
    eMask->setCursorPosition(p + static_cast<int>(Text.size()));
}

void TfAdditional::sbAddClick() {
    // popup returns at once; the chosen item arrives later through its triggered signal. The menu
    // opens at the lower left corner of the button.
    pmRenameTags->popup(sbAdd->mapToGlobal(QPoint(0, sbAdd->height())));
}

void TfAdditional::Originfilename1Click() { InsertIntoERenameMask(qs(FilenameTag)); }
void TfAdditional::extention1Click() { InsertIntoERenameMask(qs(ExtTag)); }
// The number sign is fixed in the code and does not depend on the language, unlike the tags taken
// from the hidden labels.
void TfAdditional::Number1Click() { InsertIntoERenameMask(QStringLiteral("#")); }
void TfAdditional::Multypagenumber1Click() {
    // With the built-in label texts this gives "<PAGE:page_##>". The tag text brings the opening
    // bracket, the literal here the closing one.
    InsertIntoERenameMask(qs(PageTag + PageWord + "_##>"));
}
void TfAdditional::pmDateItem1Click(QAction* Item) {
    // "<DATE:" and the item "DD-MM-YY" become "<DATE:DD-MM-YY>".
    InsertIntoERenameMask(qs(DateTag) + Item->text() + ">");
}
void TfAdditional::pmTimeItem1Click(QAction* Item) {
    // Put together like the date tag: the item "hh-mm" gives "<TIME:hh-mm>".
    InsertIntoERenameMask(qs(TimeTag) + Item->text() + ">");
}

}  // namespace trovane
