// MAList: a list of MAs, singly linked through MA::next and held as its
// first and last records (both null when empty; last->next is null). The
// list owns its MAs; whoever holds the list frees them (free_MA_list).
#pragma once

#include "common/ma.h"

struct MAList {
  MA* first = nullptr;
  MA* last = nullptr;
};
