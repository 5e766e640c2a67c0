# Draws an Ulvarlog CSV log (time,device,celsius; times in UTC) as one line per device.
#   gnuplot -e "log='lab.csv'; devices='outdoor greenhouse'; picture='lab.png'" plot-log.gp
set datafile separator comma
set datafile missing NaN
set xdata time
set timefmt "%Y-%m-%dT%H:%M:%SZ"
set format x "%H:%M:%S"
set xlabel "time (UTC)"
set ylabel "temperature (°C)"
set grid
set terminal pngcairo size 800,400 font "sans,10"
set output picture
plot for [d in devices] log using 1:(strcol(2) eq d ? $3 : NaN) skip 1 with lines linewidth 2 title d
