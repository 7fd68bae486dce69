// ztkfilter -pi paper-information-file -rc settings-file [input-file]
#include "driver/job.h"

int main(int argc, char** argv) {
    return ztk::FilterMain(argc, argv);
}
