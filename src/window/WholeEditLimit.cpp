#include "WholeEditLimit.h"

#include <QLineEdit>
#include <QValidator>

#include <limits>

namespace {

// An Invalid verdict makes the field undo the whole edit that led to it.
class LengthValidator final : public QValidator
{
public:
    LengthValidator(int maximum, QObject *parent)
        : QValidator(parent)
        , m_maximum(maximum)
    {
    }

    State validate(QString &input, int &) const override
    {
        return input.size() > m_maximum ? Invalid : Acceptable;
    }

private:
    int m_maximum;
};

} // namespace

void refuseOverlongEdits(QLineEdit *edit, int maximum)
{
    // The validator must see the whole edit, so the field itself cuts nothing.
    edit->setMaxLength(std::numeric_limits<int>::max());
    edit->setValidator(new LengthValidator(maximum, edit));
}
