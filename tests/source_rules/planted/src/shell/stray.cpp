// Planted: a folder that is no layer.
int planted = 1;
