#include "reportlist.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QListWidget>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>
#include <array>
#include <cmath>

#include "report.h"

namespace {

// The report's text keeps at least this contrast against the list's background.
constexpr double REPORT_TEXT_CONTRAST = 4.5;
// Where the system lacks the requested family, these narrow faces may fit a larger size than what it gives.
constexpr std::array NARROW_FAMILIES{"DejaVu Sans Condensed", "Liberation Sans Narrow", "Arial Narrow"};
constexpr int SMALLEST_PIXEL_SIZE = 8;
// The longest value a field's line can show: a sign and ten digits.
constexpr int LONGEST_VALUE_DIGITS = 10;

double RelativeLuminance(const QColor& Colour) {
    const auto Channel = [](const double Value) {
        return Value <= 0.04045 ? Value / 12.92 : std::pow((Value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * Channel(Colour.redF()) + 0.7152 * Channel(Colour.greenF()) + 0.0722 * Channel(Colour.blueF());
}

// The contrast ratio of two colours as accessibility guidelines define it, from 1 to 21.
double ContrastRatio(const QColor& First, const QColor& Second) {
    const double A = RelativeLuminance(First) + 0.05;
    const double B = RelativeLuminance(Second) + 0.05;
    return std::max(A, B) / std::min(A, B);
}

// The layout's item height 0: each row as tall as its font, without the room some styles add around it, and the
// current row marked in the text's colour, where some styles mark it faintly.
class TReportRows final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
        return {QStyledItemDelegate::sizeHint(Option, Index).width(), Option.fontMetrics.height()};
    }

    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
        QStyleOptionViewItem Unmarked(Option);
        Unmarked.state &= ~QStyle::State_HasFocus;
        QStyledItemDelegate::paint(Painter, Unmarked, Index);
        if (!Option.state.testFlag(QStyle::State_HasFocus) || !Option.state.testFlag(QStyle::State_KeyboardFocusChange)) {
            return;
        }
        const QPalette::ColorGroup Group = Option.state.testFlag(QStyle::State_Active) ? QPalette::Active
                                                                                       : QPalette::Inactive;
        const QPalette::ColorRole Role =
            Option.state.testFlag(QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text;
        Painter->save();
        Painter->setPen(QPen(Option.palette.color(Group, Role), 1));
        Painter->setBrush(Qt::NoBrush);
        Painter->drawRect(QRectF(Option.rect).adjusted(0.5, 0.5, -0.5, -0.5));
        Painter->restore();
    }
};

// The report of an empty bitmap with every value as wide as a field's value can be in this font.
QStringList WidestReportLines(const QFontMetrics& Metrics) {
    QChar Widest(u'0');
    for (char16_t Digit = u'1'; Digit <= u'9'; ++Digit) {
        if (Metrics.horizontalAdvance(QChar(Digit)) > Metrics.horizontalAdvance(Widest)) Widest = QChar(Digit);
    }
    const QString Value = QStringLiteral("-") + QString(LONGEST_VALUE_DIGITS, Widest);
    QStringList Lines;
    for (const std::string& Line : HeaderReportLines(TBitmap())) {
        const std::size_t Equals = Line.find(" = ");
        Lines.push_back(Equals == std::string::npos ? QString::fromStdString(Line)
                                                    : QString::fromStdString(Line.substr(0, Equals + 3)) + Value);
    }
    return Lines;
}

// The list's room for its rows, and what its rows take beside their text's advance.
struct TRowRoom {
    QSize Room;
    int Margins = 0;
};

TRowRoom RowRoomOf(QListWidget& List) {
    const QString Sample = QStringLiteral("0");
    List.clear();
    List.addItem(Sample);
    const int Margins = List.sizeHintForColumn(0) - List.fontMetrics().horizontalAdvance(Sample);
    List.clear();
    return {List.maximumViewportSize(), Margins};
}

// Each line measured is a line laid out, so a font too large stops at its first line too wide: the line too wide
// last time, the likeliest to be too wide again, is tried first.
bool ReportFits(const TRowRoom& Room, const QFont& Font, QListWidget& List, qsizetype& TooWide) {
    const QFontMetrics Metrics(Font, &List);
    const QStringList Lines = WidestReportLines(Metrics);
    if (static_cast<int>(Lines.size()) * Metrics.height() > Room.Room.height()) return false;
    const auto Fits = [&](const QString& Line) {
        return Metrics.horizontalAdvance(Line) + Room.Margins <= Room.Room.width();
    };
    if (TooWide < Lines.size() && !Fits(Lines[TooWide])) return false;
    for (qsizetype Line = 0; Line < Lines.size(); ++Line) {
        if (Line == TooWide || Fits(Lines[Line])) continue;
        TooWide = Line;
        return false;
    }
    return true;
}

// The largest pixel size from the requested one down to Floor at which the report fits in Family, or 0.
int LargestFittingSize(const TRowRoom& Room, QListWidget& List, QFont Font, const QString& Family, const int Floor,
                       qsizetype& TooWide) {
    Font.setFamilies({Family});
    for (int Size = Font.pixelSize(); Size > Floor; --Size) {
        Font.setPixelSize(Size);
        if (ReportFits(Room, Font, List, TooWide)) return Size;
    }
    return 0;
}

void KeepTextContrast(QWidget& List) {
    QPalette Palette = List.palette();
    const QColor Own = Palette.color(QPalette::Active, QPalette::Text);
    for (const QPalette::ColorGroup Group : {QPalette::Active, QPalette::Inactive}) {
        const QColor Base = Palette.color(Group, QPalette::Base);
        if (ContrastRatio(Palette.color(Group, QPalette::Text), Base) >= REPORT_TEXT_CONTRAST) continue;
        const QColor Plain = ContrastRatio(Qt::black, Base) > ContrastRatio(Qt::white, Base) ? Qt::black : Qt::white;
        Palette.setColor(Group, QPalette::Text, ContrastRatio(Own, Base) >= REPORT_TEXT_CONTRAST ? Own : Plain);
    }
    List.setPalette(Palette);
}

// Tahoma alone where the system has it; else the family it gives and the narrow faces it has, the one that fits the
// largest size winning, the family it gives on a tie; the smallest size of that family where none fits.
QFont FittedReportFont(QListWidget& List, const QFont& Requested) {
    const QString Given = QFontInfo(Requested).family();
    QStringList Families{Given};
    if (Given.compare(Requested.family(), Qt::CaseInsensitive) != 0) {
        const QStringList Present = QFontDatabase::families();
        for (const char* const Narrow : NARROW_FAMILIES) {
            if (Present.contains(QLatin1String(Narrow), Qt::CaseInsensitive)) Families.push_back(QLatin1String(Narrow));
        }
    }
    QFont Best(Requested);
    Best.setFamilies({Given});
    Best.setPixelSize(SMALLEST_PIXEL_SIZE);
    int BestSize = 0;
    qsizetype TooWide = 0;
    const TRowRoom Room = RowRoomOf(List);
    // Last family first: the narrow faces tend to fit the larger sizes, which leaves the others fewer sizes to try;
    // a family earlier in the list still wins a tie.
    for (auto Family = Families.crbegin(); Family != Families.crend(); ++Family) {
        const int Floor = BestSize > 0 ? BestSize - 1 : SMALLEST_PIXEL_SIZE - 1;
        const int Size = LargestFittingSize(Room, List, Requested, *Family, Floor, TooWide);
        if (Size > 0) {
            BestSize = Size;
            Best.setFamilies({*Family});
            Best.setPixelSize(Size);
        }
    }
    return Best;
}

}  // namespace

void SetUpReportList(QListWidget& List, QWidget& FontPartner) {
    // The layout asks for its font in a style sheet, which would override the fitted one.
    List.ensurePolished();
    const QFont Requested = List.font();
    List.setStyleSheet({});
    FontPartner.setStyleSheet({});
    List.setItemDelegate(new TReportRows(&List));
    KeepTextContrast(List);
    const QFont Fitted = FittedReportFont(List, Requested);
    List.setFont(Fitted);
    FontPartner.setFont(Fitted);
}
