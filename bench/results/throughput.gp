set terminal pngcairo size 1400,1000 font "sans,10"
set output "throughput.png"
set multiplot layout 2,2 title "Throughput one way against message size (loopback, 15 cores)"
set logscale xy
set grid
set key top left
set xlabel "message size"
set ylabel "MB/s"
$s0 << EOD
64 132.836
1024 2646.47
65536 11676.5
1048576 9685.76
EOD
$s1 << EOD
64 81.1899
1024 714.109
65536 5641.73
1048576 24154.3
EOD
$s2 << EOD
64 1.69348
1024 25.9925
65536 1080.91
1048576 8818.58
EOD
set title "heap:// and its peers, in one process"
set xrange [40:1600000]
set xtics ("64 B" 64, "1 KiB" 1024, "64 KiB" 65536, "1 MiB" 1048576)
plot $s0 using 1:2 with linespoints lw 2 title "ours heap://", $s1 using 1:2 with linespoints lw 2 title "ZeroMQ inproc", $s2 using 1:2 with linespoints lw 2 title "NNG inproc"
$s3 << EOD
64 161.919
1024 2018.58
65536 4870.73
1048576 10955.4
EOD
$s4 << EOD
64 98.9098
1024 618.937
65536 2169.43
1048576 5406.88
EOD
$s5 << EOD
64 1.33169
1024 20.2388
65536 901.061
1048576 1864.81
EOD
$s6 << EOD
64 771.375
1024 7842.07
65536 12069
1048576 15395.2
EOD
set title "shm:// and its peers, between two processes"
set xrange [40:1600000]
set xtics ("64 B" 64, "1 KiB" 1024, "64 KiB" 65536, "1 MiB" 1048576)
plot $s3 using 1:2 with linespoints lw 2 title "ours shm://", $s4 using 1:2 with linespoints lw 2 title "ZeroMQ ipc", $s5 using 1:2 with linespoints lw 2 title "NNG ipc", $s6 using 1:2 with linespoints lw 2 title "ring shm"
$s7 << EOD
64 133.305
1024 1379.7
65536 3788.29
1048576 3394.64
EOD
$s8 << EOD
64 94.1301
1024 308.972
65536 1543.5
1048576 4176.77
EOD
$s9 << EOD
64 0.949282
1024 14.2618
65536 722.978
1048576 2267
EOD
$s10 << EOD
64 66.972
1024 1311.38
65536 2009.55
1048576 1766.53
EOD
set title "net.tcp:// and its peers, TCP on loopback"
set xrange [40:1600000]
set xtics ("64 B" 64, "1 KiB" 1024, "64 KiB" 65536, "1 MiB" 1048576)
plot $s7 using 1:2 with linespoints lw 2 title "ours net.tcp://", $s8 using 1:2 with linespoints lw 2 title "ZeroMQ tcp", $s9 using 1:2 with linespoints lw 2 title "NNG tcp", $s10 using 1:2 with linespoints lw 2 title "asio tcp"
$s11 << EOD
64 9.05636
1024 130.999
51200 3137.5
EOD
$s12 << EOD
64 8.67863
1024 110.067
51200 3197.8
EOD
set title "net.udp:// and its peers, UDP on loopback"
set xrange [40:80000]
set xtics ("64 B" 64, "1 KiB" 1024, "50 KiB" 51200)
plot $s11 using 1:2 with linespoints lw 2 title "ours net.udp://", $s12 using 1:2 with linespoints lw 2 title "asio udp"
unset multiplot
