set terminal pngcairo size 1400,1000 font "sans,10"
set output "throughput.png"
set multiplot layout 2,2 title "Throughput one way against message size (loopback, 15 cores)"
set logscale xy
set grid
set key top left
set xlabel "message size"
set ylabel "MB/s"
$s0 << EOD
64 537.019
1024 6922.08
65536 54912.4
1048576 85451.4
EOD
$s1 << EOD
64 350.698
1024 1710.19
65536 10730.2
1048576 27056.3
EOD
$s2 << EOD
64 0.966309
1024 16.3429
65536 966.14
1048576 6005.46
EOD
set title "heap:// and its peers, in one process"
set xrange [40:1600000]
set xtics ("64 B" 64, "1 KiB" 1024, "64 KiB" 65536, "1 MiB" 1048576)
plot $s0 using 1:2 with linespoints lw 2 title "ours heap://", $s1 using 1:2 with linespoints lw 2 title "ZeroMQ inproc", $s2 using 1:2 with linespoints lw 2 title "NNG inproc"
$s3 << EOD
64 596.618
1024 2121.59
65536 10319.9
1048576 10958.2
EOD
$s4 << EOD
64 106.647
1024 798.082
65536 1121.06
1048576 3723.99
EOD
$s5 << EOD
64 1.06646
1024 17.1221
65536 899.664
1048576 2324.45
EOD
$s6 << EOD
64 997.154
1024 4162.66
65536 33103.8
1048576 39116.3
EOD
set title "shm:// and its peers, between two processes"
set xrange [40:1600000]
set xtics ("64 B" 64, "1 KiB" 1024, "64 KiB" 65536, "1 MiB" 1048576)
plot $s3 using 1:2 with linespoints lw 2 title "ours shm://", $s4 using 1:2 with linespoints lw 2 title "ZeroMQ ipc", $s5 using 1:2 with linespoints lw 2 title "NNG ipc", $s6 using 1:2 with linespoints lw 2 title "ring shm"
$s7 << EOD
64 414.969
1024 1737.23
65536 4322.78
1048576 4090.95
EOD
$s8 << EOD
64 385.886
1024 575.949
65536 1115.63
1048576 1124.93
EOD
$s9 << EOD
64 106.898
1024 573.413
65536 2033.05
1048576 4045.04
EOD
$s10 << EOD
64 0.593863
1024 9.30413
65536 406.471
1048576 1929.08
EOD
$s11 << EOD
64 125.72
1024 1225.95
65536 1527.66
1048576 1599.08
EOD
set title "net.tcp:// and its peers, TCP on loopback"
set xrange [40:1600000]
set xtics ("64 B" 64, "1 KiB" 1024, "64 KiB" 65536, "1 MiB" 1048576)
plot $s7 using 1:2 with linespoints lw 2 title "ours net.tcp://", $s8 using 1:2 with linespoints lw 2 title "ours net.tls://", $s9 using 1:2 with linespoints lw 2 title "ZeroMQ tcp", $s10 using 1:2 with linespoints lw 2 title "NNG tcp", $s11 using 1:2 with linespoints lw 2 title "asio tcp"
$s12 << EOD
64 378.655
1024 3574.22
51200 5412.11
EOD
$s13 << EOD
64 9.87108
1024 156.877
51200 5152.29
EOD
set title "net.udp:// and its peers, UDP on loopback"
set xrange [40:80000]
set xtics ("64 B" 64, "1 KiB" 1024, "50 KiB" 51200)
plot $s12 using 1:2 with linespoints lw 2 title "ours net.udp://", $s13 using 1:2 with linespoints lw 2 title "asio udp"
unset multiplot
