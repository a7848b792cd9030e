#pragma once
// Everything the classifier offers: the model, training and prediction.

#include "dt/dimension_access.hpp"
#include "dt/distance_table.hpp"
#include "dt/memory_guard.hpp"
#include "dt/predict.hpp"
#include "dt/split_node.hpp"
#include "dt/train.hpp"
#include "dt/tree.hpp"
