#pragma once
// The NNTP news export: the news export loop with POST as its output.

// The articles posted in all areas.
int exportNNTPNewsAreas();
